/*
 * Tests the POSIX I/O helpers. UniqueFd must close on reset and destruction and hand ownership
 * over on move. readFull and writeAll must loop over the short transfers a pipe gives. openFd must
 * set close-on-exec and fsyncPath must work on files and directories. preadFull must stop at end
 * of file. Failing calls must report false or -1 and leave errno set.
 */
#include "PosixIo.h"

#include "ScratchDir.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <numeric>
#include <thread>
#include <unistd.h>
#include <vector>

using posixio::UniqueFd;

namespace {

bool isOpen(int fd) {
    // F_GETFD fails on a descriptor that is not open, which makes this an open check.
    return ::fcntl(fd, F_GETFD) != -1;
}

std::vector<unsigned char> pattern(size_t size) {
    std::vector<unsigned char> bytes(size);
    // Values start at 7 and wrap modulo 256, so a dropped or reordered chunk shows up in the
    // comparison.
    std::iota(bytes.begin(), bytes.end(), static_cast<unsigned char>(7));
    return bytes;
}

} // namespace

TEST(PosixIo, UniqueFdClosesOnResetAndDestructionAndMovesOwnership) {
    int raw[2];
    ASSERT_EQ(::pipe(raw), 0);
    {
        UniqueFd a(raw[0]);
        // The moved-from object is left invalid, so only b closes raw[0].
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), raw[0]);
        EXPECT_TRUE(isOpen(raw[0]));
        // reset closes the descriptor b held before taking the new one.
        b.reset(raw[1]);
        EXPECT_FALSE(isOpen(raw[0]));
        EXPECT_TRUE(isOpen(raw[1]));
    }
    // Leaving the scope destroyed b, which closed raw[1].
    EXPECT_FALSE(isOpen(raw[1]));
}

// A pipe hands over at most its buffer per call: large transfers exercise the short read/write loops.
TEST(PosixIo, LargeTransferThroughAPipeArrivesWholeAndInOrder) {
    int raw[2];
    ASSERT_EQ(::pipe(raw), 0);
    UniqueFd readEnd(raw[0]);
    UniqueFd writeEnd(raw[1]);
    // 1 MiB is more than a pipe buffer holds, so neither side can finish in one call.
    const auto sent = pattern(1 << 20);
    bool wrote = false;
    // The writer runs in its own thread because writeAll blocks once the pipe is full, until the
    // reader drains it.
    std::thread writer([&] {
        wrote = posixio::writeAll(writeEnd.get(), sent.data(), sent.size());
        // Closing the write end gives the reader end of file, which is what ends readFull early.
        writeEnd.reset();
    });
    // The request is 100 bytes larger than what is sent, so only end of file can stop the read.
    std::vector<unsigned char> got(sent.size() + 100);
    const ssize_t n = posixio::readFull(readEnd.get(), got.data(), got.size());
    writer.join();
    EXPECT_TRUE(wrote);
    ASSERT_EQ(n, static_cast<ssize_t>(sent.size())); // stops at end of file, short of the request
    got.resize(static_cast<size_t>(n));
    EXPECT_EQ(got, sent);
}

TEST(PosixIo, FileRoundTripWithOffsetsAndFailures) {
    ScratchDir dir("posixio");
    const auto path = dir / "data.bin";
    const auto bytes = pattern(5000);
    {
        const UniqueFd fd = posixio::openFd(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_TRUE(fd);
        EXPECT_TRUE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC);
        EXPECT_TRUE(posixio::writeAll(fd.get(), bytes.data(), bytes.size()));
    }
    EXPECT_TRUE(posixio::fsyncPath(path));
    EXPECT_TRUE(posixio::fsyncPath(dir.path()));

    const UniqueFd fd = posixio::openFd(path, O_RDONLY);
    ASSERT_TRUE(fd);
    unsigned char tail[100];
    // Reading at offset 4950 of a 5000-byte file returns the 50 bytes that exist; the short count
    // is not an error.
    EXPECT_EQ(posixio::preadFull(fd.get(), tail, sizeof tail, 4950), 50);
    EXPECT_EQ(tail[0], bytes[4950]);
    EXPECT_EQ(tail[49], bytes[4999]);

    // errno is cleared first, so the ENOENT check shows that openFd left it set.
    errno = 0;
    EXPECT_FALSE(posixio::openFd(dir / "missing", O_RDONLY));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(posixio::readFull(-1, tail, sizeof tail), -1);
    EXPECT_EQ(errno, EBADF);
    // The descriptor was opened read-only, so the write fails and writeAll returns false.
    EXPECT_FALSE(posixio::writeAll(fd.get(), bytes.data(), 1)); // opened read-only
    EXPECT_FALSE(posixio::fsyncPath(dir / "missing"));
}
