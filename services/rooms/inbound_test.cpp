// The outgoing queue of a session: how queued messages are cut into frames,
// and what a close or a peer that stopped reading does to it.
#include "services/rooms/inbound.h"

#include <gtest/gtest.h>

#include <vector>

namespace rooms {
namespace {

using platform::net::Outbound;

// Only the size matters to the queue, so the content is filler.
Delivery message_of(size_t bytes) {
  Delivery d;
  d.out = std::make_shared<Outbound>(Outbound{std::string(bytes, 'x')});
  return d;
}

std::vector<size_t> sizes_of(const OutQueue::Outs& outs) {
  std::vector<size_t> sizes;
  for (auto& o : outs) sizes.push_back(o->bytes.size());
  return sizes;
}

// Each case drains a queue completely and compares the sizes in every frame. The 60 and 59 cases
// sit on either side of the boundary: a total equal to max_frame still goes out as one frame, one
// byte less splits it. In the last case the 500 neither joins the 10 before it nor takes the 10
// after it.
TEST(OutQueue, FramesHoldWhatFitsAndALargerMessageGoesAlone) {
  struct Case {
    std::vector<size_t> queued;
    size_t max_frame;
    std::vector<std::vector<size_t>> frames;
  };
  const std::vector<Case> cases = {
      {{10, 20, 30}, 100, {{10, 20, 30}}},
      {{10, 20, 30}, 60, {{10, 20, 30}}},
      {{10, 20, 30}, 59, {{10, 20}, {30}}},
      {{50, 50, 50, 50}, 100, {{50, 50}, {50, 50}}},
      {{500}, 100, {{500}}},
      {{10, 500, 10}, 100, {{10}, {500}, {10}}},
  };
  for (const Case& c : cases) {
    OutQueue q;
    for (size_t n : c.queued) {
      Delivery d = message_of(n);
      q.add(d);
    }
    // A non-empty start shows that take_frame replaces the content of out instead of appending to
    // it.
    OutQueue::Outs frame = {std::make_shared<Outbound>()};  // left over from the last write
    std::vector<std::vector<size_t>> frames;
    size_t total = 0;
    while (!q.messages.empty()) {
      const size_t bytes = q.take_frame(frame, c.max_frame);
      frames.push_back(sizes_of(frame));
      size_t sum = 0;
      for (size_t n : frames.back()) sum += n;
      EXPECT_EQ(bytes, sum);
      total += bytes;
    }
    EXPECT_EQ(frames, c.frames) << "max_frame " << c.max_frame;
    EXPECT_EQ(total, q.bytes);  // still in flight: the session subtracts it when written
    // Once drained, a further call must return 0 and also empty the frame, which still holds the
    // last messages.
    EXPECT_EQ(q.take_frame(frame, c.max_frame), 0u);
    EXPECT_TRUE(frame.empty());
  }
}

TEST(OutQueue, NothingIsQueuedAfterACloseOrADrop) {
  OutQueue q;
  Delivery first = message_of(10);
  q.add(first);
  Delivery close;
  close.close = true;
  close.reason = "kicked";
  q.add(close);
  Delivery late = message_of(10);
  q.add(late);
  // The message queued before the close stays to be sent; only the late one is ignored.
  EXPECT_EQ(sizes_of(q.messages), std::vector<size_t>{10});
  EXPECT_EQ(q.close_reason, "kicked");

  OutQueue full;
  for (int i = 0; i < 3; i++) {
    Delivery d = message_of(40);
    full.add(d);
  }
  // Three messages of 40 make 120 bytes, which is not over a limit of 120 but is over 100.
  EXPECT_FALSE(full.drop_if_over(120));
  EXPECT_TRUE(full.drop_if_over(100));
  EXPECT_TRUE(full.messages.empty());
  Delivery after = message_of(10);
  full.add(after);
  OutQueue::Outs frame;
  EXPECT_EQ(full.take_frame(frame, 100), 0u);
  EXPECT_TRUE(frame.empty());
}

}  // namespace
}  // namespace rooms
