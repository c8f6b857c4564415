/*
 * Finds the update record's place, opens it and appends lines to it. The constructor creates
 * missing folders and the file, and accepts only a regular file; the object then owns the
 * descriptor until its destructor closes it, which also ends its lock. Locking, looking at the
 * last byte and appending are separate calls on that descriptor, so the caller sets their order.
 * Failures other than a missed lock are thrown as RecordFileError.
 */
#include "update/record_file.h"

#include "update/update_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace nr::update {

namespace {

// The absolute path in the variable, or nothing when it is unset, empty or relative.
std::optional<std::filesystem::path> AbsolutePathIn(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0' || value[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

// Takes the error by value, so work done while building the message cannot change it.
[[noreturn]] void Fail(const std::filesystem::path& file, int error) {
    throw RecordFileError(file.string() + ": " + std::strerror(error));
}

// Creates the folder and any missing above it, each for the user alone as the XDG rules ask.
void MakeFolders(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const std::filesystem::path& part : folder) {
        made /= part;
        // Goes from the root down, one prefix at a time. A folder that exists gives EEXIST and
        // keeps its mode; 0700 applies only to those made here.
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
            Fail(folder, errno);
        }
    }
}

// Non-blocking, so that a FIFO put in the record's place is refused at once instead of holding
// the update until some reader comes.
int OpenRecord(const std::filesystem::path& file) {
    MakeFolders(file.parent_path());
    // Reading is needed for EndsWithNewline, and O_APPEND puts each write at the file's current
    // end even when another process has added to it. O_NOFOLLOW refuses a symbolic link as the
    // last part of the path.
    const int fd =
        ::open(file.c_str(),
               O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        Fail(file, errno);
    }
    return fd;
}

} // namespace

std::optional<std::filesystem::path> UpdateRecordPath() {
    std::optional<std::filesystem::path> state = AbsolutePathIn("XDG_STATE_HOME");
    if (!state) {
        // A relative XDG_STATE_HOME counts as unset. With HOME=/home/u the record is
        // /home/u/.local/state/nr-fwupdate/updates.jsonl.
        const std::optional<std::filesystem::path> home = AbsolutePathIn("HOME");
        if (!home) {
            return std::nullopt;
        }
        state = *home / ".local" / "state";
    }
    return *state / "nr-fwupdate" / "updates.jsonl";
}

std::string NoRecordPlace() {
    return "neither XDG_STATE_HOME nor HOME is an absolute path";
}

std::string ProgramShortName() {
    return program_invocation_short_name;
}

RecordFile::RecordFile(const std::filesystem::path& file) : file_(file), handle_(OpenRecord(file)) {
    struct stat info {};
    if (::fstat(static_cast<int>(handle_), &info) != 0) {
        // Saved first, since close may change errno. The destructor does not run when a
        // constructor throws, so the descriptor is closed here by hand.
        const int error = errno;
        ::close(static_cast<int>(handle_));
        Fail(file, error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(static_cast<int>(handle_));
        throw RecordFileError(file.string() + ": not a regular file");
    }
}

RecordFile::~RecordFile() {
    ::close(static_cast<int>(handle_));
}

void RecordFile::LockBriefly() {
    constexpr auto kPatience = std::chrono::seconds(1);
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    // Retries about every millisecond while another holder has the lock, for one second at most.
    // Returning does not mean that the lock is held.
    while (::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) != 0 &&
           (errno == EWOULDBLOCK || errno == EINTR) && std::chrono::steady_clock::now() < giveUp) {
        ::usleep(1000);
    }
}

bool RecordFile::EndsWithNewline() const {
    struct stat info {};
    if (::fstat(static_cast<int>(handle_), &info) != 0) {
        Fail(file_, errno);
    }
    // An empty file has no unfinished line to separate from, and no last byte to read.
    if (info.st_size == 0) {
        return true;
    }
    char last = 0;
    if (::pread(static_cast<int>(handle_), &last, 1, info.st_size - 1) != 1) {
        Fail(file_, errno);
    }
    return last == '\n';
}

void RecordFile::Append(std::string_view line) {
    ssize_t written = 0;
    do {
        // The line goes out in a single write, so that appended lines are not mixed. Only an
        // interrupted call that wrote nothing is repeated; a short write is reported and its part
        // stays in the file.
        written = ::write(static_cast<int>(handle_), line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        Fail(file_, errno);
    }
    if (static_cast<std::size_t>(written) != line.size()) {
        throw RecordFileError(file_.string() + ": only " + std::to_string(written) + " of " +
                              std::to_string(line.size()) + " bytes");
    }
}

} // namespace nr::update
