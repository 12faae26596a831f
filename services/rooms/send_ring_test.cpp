#include "services/rooms/send_ring.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace rooms {
namespace {

struct Pair {
  int fds[2] = {-1, -1};
  Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0); }
  ~Pair() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  std::string read_all() {
    std::string got;
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[1], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
  }
};

class SendRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ring = SendRing::open(8);
    if (!ring) GTEST_SKIP() << "no io_uring on this machine";
  }
  std::map<uint64_t, int> submit() {
    std::map<uint64_t, int> results;
    EXPECT_TRUE(ring->submit());
    for (const auto& r : ring->results()) results[r.tag] = r.result;
    return results;
  }
  std::unique_ptr<SendRing> ring;
};

// Sends to several sockets in one submission, two to one of them: each
// socket gets its bytes in order, each result names its send.
TEST_F(SendRingTest, SendsToEachSocketInOrderAndReportsEach) {
  Pair a, b;
  const std::string m1 = "head-one", m2 = "HEAD:two-two", m3 = "+three";
  ring->add(a.fds[0], m1.data(), m1.size(), 7);
  ring->add(b.fds[0], m2.data(), m2.size(), 9);
  ring->add(a.fds[0], m3.data(), m3.size(), 11);
  EXPECT_EQ(ring->pending(), 3u);
  const auto results = submit();
  EXPECT_EQ(ring->pending(), 0u);
  EXPECT_EQ(results, (std::map<uint64_t, int>{{7, 8}, {9, 12}, {11, 6}}));
  EXPECT_EQ(a.read_all(), "head-one+three");
  EXPECT_EQ(b.read_all(), "HEAD:two-two");
}

// A full socket answers at once instead of holding the submission, a socket
// whose peer is gone answers its error (and no signal ends the process),
// and neither keeps the others' sends from being made.
TEST_F(SendRingTest, AFullOrBrokenSocketAnswersAtOnceAndTheOthersGoOut) {
  Pair full, broken, fine;
  std::string big(1 << 20, 'z');
  ssize_t n;
  while ((n = write(full.fds[0], big.data(), big.size())) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  close(broken.fds[1]);
  broken.fds[1] = -1;
  const std::string msg = "still here";
  ring->add(full.fds[0], msg.data(), msg.size(), 1);
  ring->add(broken.fds[0], msg.data(), msg.size(), 2);
  ring->add(fine.fds[0], msg.data(), msg.size(), 3);
  const auto results = submit();
  EXPECT_EQ(results.at(1), -EAGAIN);
  EXPECT_EQ(results.at(2), -EPIPE);
  EXPECT_EQ(results.at(3), static_cast<int>(msg.size()));
  EXPECT_EQ(fine.read_all(), msg);
}

// A ring filled to its size takes a submission and is then empty again.
TEST_F(SendRingTest, FillsToItsSizeAndEmptiesOnSubmit) {
  Pair p;
  const std::string msg = "x";
  size_t added = 0;
  while (!ring->full()) ring->add(p.fds[0], msg.data(), msg.size(), added++);
  EXPECT_GE(added, 8u);
  EXPECT_EQ(submit().size(), added);
  EXPECT_FALSE(ring->full());
  EXPECT_EQ(p.read_all(), std::string(added, 'x'));
}

}  // namespace
}  // namespace rooms
