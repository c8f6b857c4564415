// The processes of a side-by-side update on Windows. An anonymous pipe cannot be waited on with
// the stop event, so a thread per child reads its output and hands it to the waiting thread
// through a queue and an event.

#include "cli/children.h"

#include "base/win32_utf16.h"
#include "cli/win32_stop_signals.h"

#include <windows.h>

#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace nr::cli {
namespace {

[[noreturn]] void Fail(const char* call) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), call);
}

// Closes a handle when it goes.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~Handle() {
        if (handle_ != nullptr) {
            ::CloseHandle(handle_);
        }
    }
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
};

// A pipe whose end for the child (inheritable) is its read end when childReads, else its write
// end; first is ours, second the child's.
std::pair<Handle, Handle> Pipe(bool childReads) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, nullptr, 0)) {
        Fail("CreatePipe");
    }
    Handle ours(childReads ? write : read);
    Handle theirs(childReads ? read : write);
    if (!::SetHandleInformation(theirs.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        Fail("SetHandleInformation");
    }
    return {std::move(ours), std::move(theirs)};
}

// argument as the C runtime's parser of a command line reads it back: in quotes when it is
// empty or holds a blank or a quote, a quote and the backslashes before one doubled or escaped.
std::wstring Quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

struct Child {
    Handle process;
    std::thread reader;
};

} // namespace

struct Children::Impl {
    std::map<std::size_t, Child> children;
    std::mutex lock;
    std::deque<Output> arrived; // guarded by lock
    Handle arrival{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};

    void Arrived(Output output) {
        {
            const std::lock_guard guard(lock);
            arrived.push_back(std::move(output));
        }
        ::SetEvent(arrival.Get());
    }

    // Reads a child's output until it ends (the child and every copy of the pipe's write end
    // gone).
    void Read(std::size_t index, Handle output) {
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(output.Get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
            Arrived({index, std::string(buffer, got)});
        }
        Arrived({index, {}, true});
    }
};

Children::Children() : impl_(std::make_unique<Impl>()) {
    if (impl_->arrival.Get() == nullptr) {
        Fail("CreateEvent");
    }
}

Children::~Children() {
    for (auto& [index, child] : impl_->children) {
        if (child.reader.joinable()) {
            child.reader.join();
        }
    }
}

void Children::Start(std::size_t index, const std::string& program,
                     const std::function<std::vector<std::string>(const std::string&)>& arguments,
                     const std::string& password) {
    auto [events, output] = Pipe(false);
    auto [passwordWrite, passwordRead] = Pipe(true);
    // A password is far smaller than a pipe's buffer: the write does not block.
    DWORD written = 0;
    if (!::WriteFile(passwordWrite.Get(), password.data(), static_cast<DWORD>(password.size()),
                     &written, nullptr)) {
        Fail("WriteFile");
    }
    passwordWrite = Handle();
    // Standard input is the password pipe: Windows has no path for another inherited handle.
    std::wstring commandLine = Quoted(base::Utf16(program));
    for (const std::string& argument : arguments("-")) {
        commandLine += L" " + Quoted(base::Utf16(argument));
    }
    // Only the child's own ends are inherited, so that no other child holds a copy of a write
    // end and keeps that output open after its child has ended.
    HANDLE inherited[] = {passwordRead.Get(), output.Get(), ::GetStdHandle(STD_ERROR_HANDLE)};
    const bool withError = inherited[2] != nullptr && inherited[2] != INVALID_HANDLE_VALUE;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        Fail("InitializeProcThreadAttributeList");
    }
    if (withError) {
        ::SetHandleInformation(inherited[2], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    const bool listed =
        ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                    (withError ? 3 : 2) * sizeof(HANDLE), nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = passwordRead.Get();
    startup.StartupInfo.hStdOutput = output.Get();
    startup.StartupInfo.hStdError = withError ? inherited[2] : nullptr;
    startup.lpAttributeList = list;
    PROCESS_INFORMATION started{};
    const BOOL made = listed && ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr,
                                                 TRUE, EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                                 nullptr, &startup.StartupInfo, &started);
    const DWORD error = ::GetLastError();
    ::DeleteProcThreadAttributeList(list);
    if (!made) {
        ::SetLastError(error);
        Fail(listed ? "CreateProcess" : "UpdateProcThreadAttribute");
    }
    ::CloseHandle(started.hThread);
    Child& child = impl_->children[index];
    child.process = Handle(started.hProcess);
    // The child's ends close here, so that its output ends when it does.
    child.reader = std::thread(&Impl::Read, impl_.get(), index, std::move(events));
}

std::vector<Children::Output> Children::Wait(bool& stopped) {
    const HANDLE watched[] = {StopSignalEvent(), impl_->arrival.Get()};
    std::vector<Output> outputs;
    for (;;) {
        {
            const std::lock_guard guard(impl_->lock);
            outputs.assign(std::make_move_iterator(impl_->arrived.begin()),
                           std::make_move_iterator(impl_->arrived.end()));
            impl_->arrived.clear();
        }
        stopped = ::WaitForSingleObject(watched[0], 0) == WAIT_OBJECT_0;
        if (!outputs.empty() || stopped) {
            return outputs;
        }
        if (::WaitForMultipleObjects(2, watched, FALSE, INFINITE) == WAIT_FAILED) {
            Fail("WaitForMultipleObjects");
        }
    }
}

int Children::Status(std::size_t index) {
    Child& child = impl_->children[index];
    child.reader.join();
    ::WaitForSingleObject(child.process.Get(), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(child.process.Get(), &code);
    return static_cast<int>(code);
}

// The console hands its Ctrl-C, Ctrl-Break and close to every process attached to it, the
// children among them: each has its stop already.
void Children::PassOn(std::size_t, int) {}

} // namespace nr::cli
