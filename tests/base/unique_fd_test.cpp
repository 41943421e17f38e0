#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace monitor {
namespace {

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

bool isClosed(int fd) {
    errno = 0;
    return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

TEST(RetryOnEintr, RepeatsOnlyWhileTheCallIsInterrupted) {
    int calls = 0;
    const int result = retryOnEintr([&] {
        ++calls;
        if (calls <= 2) {
            errno = EINTR;
            return -1;
        }
        return 7;
    });
    EXPECT_EQ(result, 7);
    EXPECT_EQ(calls, 3);

    calls = 0;
    const ssize_t refused = retryOnEintr([&]() -> ssize_t {
        ++calls;
        errno = EAGAIN;
        return -1;
    });
    EXPECT_EQ(refused, -1);
    EXPECT_EQ(errno, EAGAIN) << "the caller reads the reason of the last call";
    EXPECT_EQ(calls, 1) << "only EINTR is retried";
}

// Each descriptor is closed once, by its last owner; a moved-from owner closes nothing.
TEST(UniqueFd, ClosesItsDescriptorOnceByItsLastOwner) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const int readEnd = ends[0];
    const int writeEnd = ends[1];
    {
        UniqueFd first(readEnd);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), readEnd);
        first = UniqueFd();  // the moved-from owner lets go of nothing
        EXPECT_TRUE(isOpen(readEnd));

        UniqueFd other(writeEnd);
        other = std::move(second);  // the write end it held is closed by the assignment
        EXPECT_TRUE(isClosed(writeEnd));
        EXPECT_TRUE(isOpen(readEnd));
        EXPECT_EQ(other.get(), readEnd);
    }
    EXPECT_TRUE(isClosed(readEnd));

    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd held(ends[0]);
    held.reset(ends[1]);
    EXPECT_TRUE(isClosed(ends[0]));
    EXPECT_EQ(held.get(), ends[1]);
    const int given = held.release();
    EXPECT_FALSE(held.valid());
    held.reset();
    EXPECT_TRUE(isOpen(given)) << "a released descriptor is the caller's to close";
    held.reset(given);

    // close() closes at once and hands on close's verdict.
    EXPECT_EQ(held.close(), 0);
    EXPECT_TRUE(isClosed(given));
    EXPECT_FALSE(held.valid());
    EXPECT_EQ(held.close(), 0) << "an empty owner has nothing to close";
    UniqueFd stale(given);  // a number nobody holds any more
    errno = 0;
    EXPECT_EQ(stale.close(), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(stale.valid());
}

}  // namespace
}  // namespace monitor
