#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The processes of a side-by-side update (side_by_side.h), over each system's calls
// (posix_children.cpp, win32_children.cpp): each started with its standard output on a pipe of
// ours and the password on another, never in its arguments or environment.
namespace nr::cli {

class Children {
public:
    // What came from the children since the last wait: bytes of a child's standard output, or
    // the end of it (ended, no bytes).
    struct Output {
        std::size_t child;
        std::string bytes;
        bool ended = false;
    };

    Children();
    ~Children();
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;

    // Starts program as child number index (0, 1... in order); arguments makes its arguments
    // from the password file that it is to read. Throws std::system_error when no pipe or
    // process can be made, and the child then never reports.
    void Start(std::size_t index, const std::string& program,
               const std::function<std::vector<std::string>(const std::string&)>& arguments,
               const std::string& password);

    // Waits without a time limit until a child has written or ended or a stop signal
    // (stop_signals.h) has arrived; stopped says whether one has and is still to be taken.
    std::vector<Output> Wait(bool& stopped);

    // The exit status of a child whose output has ended, once it has ended: its code, or 128
    // and the signal that ended it.
    int Status(std::size_t index);

    // Passes a stop signal on to a child still running, which stops as a single update does.
    void PassOn(std::size_t index, int signal);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace nr::cli
