#include "atomic_file.h"

#include "base/win32_file_errors.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>

namespace nr::svconv {
namespace {

// The code is taken before the message is built, which could change it.
[[noreturn]] void Fail(DWORD code, const std::string& what) {
    throw std::system_error(base::ErrnoOfFileError(code), std::generic_category(), what);
}

// A temporary file beside the target, created new under a name no other file has; removed again
// unless it has been moved onto the target.
class TempFile {
public:
    explicit TempFile(const std::filesystem::path& target) {
        // The process id keeps two copies apart; the counter steps past a name left by another.
        const std::wstring stem = L"." + target.filename().wstring() + L"." +
                                  std::to_wstring(::GetCurrentProcessId()) + L"-";
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            path_ = target.parent_path() / (stem + std::to_wstring(attempt));
            handle_ = ::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle_ != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) {
                break;
            }
        }
        if (handle_ == INVALID_HANDLE_VALUE) {
            const DWORD code = ::GetLastError();
            Fail(code, "cannot create a temporary file beside \"" + target.string() + "\"");
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_); // closed before its name goes
        }
        if (!moved_) {
            ::DeleteFileW(path_.c_str());
        }
    }

    void Write(std::string_view data) {
        while (!data.empty()) {
            // WriteFile takes a 32-bit count.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1U << 30));
            DWORD written = 0;
            if (!::WriteFile(handle_, data.data(), chunk, &written, nullptr)) {
                const DWORD code = ::GetLastError();
                Fail(code, "cannot write \"" + path_.string() + "\"");
            }
            data.remove_prefix(written);
        }
    }

    // Puts the data on disk, then replaces the target in one step, itself written through before
    // the call returns.
    void MoveTo(const std::filesystem::path& target) {
        if (!::FlushFileBuffers(handle_)) {
            const DWORD code = ::GetLastError();
            Fail(code, "cannot write \"" + path_.string() + "\" to disk");
        }
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        if (!::CloseHandle(handle)) {
            const DWORD code = ::GetLastError();
            Fail(code, "cannot write \"" + path_.string() + "\"");
        }
        if (!::MoveFileExW(path_.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            const DWORD code = ::GetLastError();
            Fail(code, "cannot replace \"" + target.string() + "\"");
        }
        moved_ = true;
    }

private:
    std::filesystem::path path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    bool moved_ = false;
};

} // namespace

void WriteFileAtomically(const std::filesystem::path& target, std::string_view data) {
    TempFile temp(target);
    temp.Write(data);
    temp.MoveTo(target);
}

} // namespace nr::svconv
