/*
 * Replaces a file by filling a temporary one beside it and renaming that over the target.
 * WriteFileAtomically takes one TempFile through write, mode and rename in that order; a throw
 * from any of these steps unwinds into the destructor, which unlinks the temporary file while the
 * target keeps its old content.
 */
#include "atomic_file.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nr::svconv {
namespace {

[[noreturn]] void Fail(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

// A temporary file beside the target; removed again unless it has been renamed onto the target.
class TempFile {
public:
    // For a target fw.sv the template is .fw.sv.XXXXXX in the same folder, because rename cannot
    // cross file systems. mkstemp writes the real name into path_.
    explicit TempFile(const std::filesystem::path& target)
        : path_((target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string()) {
        fd_ = ::mkstemp(path_.data());
        if (fd_ < 0) {
            Fail(errno, "cannot create a temporary file beside \"" + target.string() + "\"");
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!renamed_) {
            ::unlink(path_.c_str());
        }
    }

    void Write(std::string_view data) {
        while (!data.empty()) {
            // write may take only part of the data: if 4096 of 10000 bytes go out, the next round
            // sends the other 5904.
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0) {
                const int err = errno;
                if (err == EINTR) {
                    continue;
                }
                Fail(err, "cannot write \"" + path_ + "\"");
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // mkstemp creates the file readable by its owner only; give it the mode that an ordinary
    // new file would get.
    void SetUsualMode() {
        // umask returns the mask only while replacing it, hence the second call to put it back. A
        // mask of 022 gives 0666 & ~022 = 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd_, 0666 & ~mask) != 0) {
            Fail(errno, "cannot set the mode of \"" + path_ + "\"");
        }
    }

    void RenameTo(const std::filesystem::path& target) {
        // Without this before the rename, a crash could leave the target's name on data that never
        // reached the disk.
        if (::fsync(fd_) != 0) {
            Fail(errno, "cannot write \"" + path_ + "\" to disk");
        }
        const int fd = fd_;
        // Cleared before the close, so that the destructor does not close the descriptor again if
        // close fails.
        fd_ = -1;
        if (::close(fd) != 0) {
            Fail(errno, "cannot write \"" + path_ + "\"");
        }
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            Fail(errno, "cannot replace \"" + target.string() + "\"");
        }
        renamed_ = true;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool renamed_ = false;
};

} // namespace

void WriteFileAtomically(const std::filesystem::path& target, std::string_view data) {
    TempFile temp(target);
    temp.Write(data);
    temp.SetUsualMode();
    temp.RenameTo(target);
}

} // namespace nr::svconv
