#include "cli/children.h"

#include "base/unique_fd.h"
#include "cli/posix_stop_signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace nr::cli {
namespace {

// The descriptor on which a child reads its password.
constexpr int kPasswordFd = 3;

struct Child {
    pid_t pid = -1;
    base::UniqueFd events; // read end of its standard output
};

// A pipe that holds the password, its read end for a child to inherit.
base::UniqueFd PasswordPipe(const std::string& password) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    base::UniqueFd read(ends[0]);
    const base::UniqueFd write(ends[1]);
    // A password is far smaller than a pipe's buffer: the write does not block.
    [[maybe_unused]] const ssize_t written = ::write(write.Get(), password.data(), password.size());
    return read;
}

} // namespace

struct Children::Impl {
    std::map<std::size_t, Child> children;
};

Children::Children() : impl_(std::make_unique<Impl>()) {}

Children::~Children() = default;

void Children::Start(std::size_t index, const std::string& program,
                     const std::function<std::vector<std::string>(const std::string&)>& arguments,
                     const std::string& password) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    // The ends that the child inherits close here when it has started (or not), so that its
    // output ends when it does.
    base::UniqueFd events(out[0]);
    const base::UniqueFd output(out[1]);
    const base::UniqueFd passwordFd = PasswordPipe(password);
    std::vector<std::string> argumentList = arguments("/dev/fd/" + std::to_string(kPasswordFd));
    argumentList.insert(argumentList.begin(), program);
    std::vector<char*> argv;
    for (std::string& argument : argumentList) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, passwordFd.Get(), kPasswordFd);
    // The child starts with the stop signals blocked and lets them through once it handles
    // them: a signal passed on while it starts waits instead of killing it unrecorded.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    const sigset_t stops = StopSignals();
    posix_spawnattr_setsigmask(&attributes, &stops);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    Child child;
    const int error =
        ::posix_spawn(&child.pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "posix_spawn");
    }
    child.events = std::move(events);
    impl_->children[index] = std::move(child);
}

std::vector<Children::Output> Children::Wait(bool& stopped) {
    std::vector<pollfd> watched = {{StopSignalFd(), POLLIN, 0}};
    std::vector<std::size_t> owners = {0};
    for (const auto& [index, child] : impl_->children) {
        if (child.events.Valid()) {
            watched.push_back({child.events.Get(), POLLIN, 0});
            owners.push_back(index);
        }
    }
    WaitUntilReady(watched);
    stopped = watched[0].revents != 0;
    std::vector<Output> outputs;
    for (std::size_t i = 1; i < watched.size(); ++i) {
        if (watched[i].revents == 0) {
            continue;
        }
        Child& child = impl_->children[owners[i]];
        char buffer[4096];
        const ssize_t got = ::read(child.events.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            child.events.Reset();
            outputs.push_back({owners[i], {}, true});
        } else {
            outputs.push_back({owners[i], std::string(buffer, static_cast<std::size_t>(got))});
        }
    }
    return outputs;
}

int Children::Status(std::size_t index) {
    int wait = 0;
    while (::waitpid(impl_->children[index].pid, &wait, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
}

void Children::PassOn(std::size_t index, int signal) {
    const Child& child = impl_->children[index];
    if (child.events.Valid()) {
        ::kill(child.pid, signal);
    }
}

} // namespace nr::cli
