#include "base/signal_pipe.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>
#include <vector>

namespace monitor {
namespace {

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

void (*handlerOf(int number))(int) {
    struct sigaction current {};
    ::sigaction(number, nullptr, &current);
    return current.sa_handler;
}

// The signals come out in their order, the pipe is readable only while some are pending,
// and the signals get their default action back when the pipe goes; a later pipe catches
// them again.
TEST(SignalPipe, TurnsSignalsIntoNumbersUntilItGoes) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            SignalPipe pipe{SIGTERM, SIGINT, SIGHUP};
            ASSERT_TRUE(pipe.ok());
            EXPECT_FALSE(readable(pipe.fd()));
            EXPECT_TRUE(pipe.take().empty());
            ::raise(SIGHUP);
            ::raise(SIGTERM);
            ::raise(SIGHUP);
            EXPECT_TRUE(readable(pipe.fd()));
            EXPECT_EQ(pipe.take(), (std::vector<int>{SIGHUP, SIGTERM, SIGHUP}));
            EXPECT_FALSE(readable(pipe.fd()));
            ::raise(SIGINT);
            EXPECT_EQ(pipe.take(), std::vector<int>{SIGINT});
        }
        for (const int number : {SIGTERM, SIGINT, SIGHUP}) EXPECT_EQ(handlerOf(number), SIG_DFL);
    }
}

TEST(SignalPipe, FailsWholeWhenOneSignalCannotBeCaught) {
    SignalPipe pipe{SIGTERM, SIGKILL};
    EXPECT_FALSE(pipe.ok());
    EXPECT_EQ(handlerOf(SIGTERM), SIG_DFL);
}

}  // namespace
}  // namespace monitor
