// The wait of the password prompt and of the side-by-side parent: it ends when a descriptor is
// ready, and an error of poll other than a signal ends it with its cause instead of a retry
// that fails again at once, forever.
#include "cli/posix_stop_signals.h"
#include "cli/stop_signals.h"

#include "base/unique_fd.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace nr::cli {
namespace {

struct Pipe {
    Pipe() {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        read = base::UniqueFd(ends[0]);
        write = base::UniqueFd(ends[1]);
    }
    base::UniqueFd read;
    base::UniqueFd write;
};

TEST(WaitUntilReady, EndsWhenADescriptorIsReady) {
    Pipe quiet;
    Pipe ready;
    ASSERT_EQ(::write(ready.write.Get(), "x", 1), 1);
    std::vector<pollfd> fds = {{quiet.read.Get(), POLLIN, 0}, {ready.read.Get(), POLLIN, 0}};
    WaitUntilReady(fds);
    EXPECT_EQ(fds[0].revents, 0);
    EXPECT_EQ(fds[1].revents, POLLIN);
}

// poll refuses more descriptors than the process may have open (EINVAL), and refuses them again
// on every try.
TEST(WaitUntilReady, EndsWithTheCauseOfAnErrorThatIsNoSignal) {
    if (NRFW_SANITIZED) {
        GTEST_SKIP() << "a sanitizer's runtime needs open files of its own to check and to report";
    }
    Pipe pipe;
    std::vector<pollfd> fds(3, {pipe.read.Get(), POLLIN, 0});
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 2;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    int error = 0;
    try {
        WaitUntilReady(fds);
    } catch (const std::system_error& failure) {
        error = failure.code().value();
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(error, EINVAL);
}

} // namespace
} // namespace nr::cli
