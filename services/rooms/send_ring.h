// Many non-blocking socket sends in one system call, through an io_uring of
// the shard's thread. A shard hands out a batch of deliveries as one write
// per connection; on a loaded server that is hundreds of sendmsg calls, each
// paying the system call's entry and exit. The ring submits them together
// and every result is there when the submission returns: each send carries
// MSG_DONTWAIT, so a full socket answers EAGAIN at once instead of waiting.
//
// Only the raw kernel interface is used (no library). Where the kernel has
// no io_uring, or a sandbox forbids it, open() returns null and the caller
// sends one call at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct io_uring_sqe;
struct io_uring_cqe;

namespace rooms {

class SendRing {
 public:
  // entries: the most sends one submission carries (rounded up by the kernel).
  static std::unique_ptr<SendRing> open(unsigned entries);
  ~SendRing();
  SendRing(const SendRing&) = delete;
  SendRing& operator=(const SendRing&) = delete;

  struct Result {
    uint64_t tag;
    int result;  // bytes sent, or minus the errno
  };

  bool full() const { return pending_ == entries_; }
  size_t pending() const { return pending_; }
  // A send of data[0, size) on fd; data must stay put until submit()
  // returns. Not when full().
  void add(int fd, const char* data, size_t size, uint64_t tag);
  // Sends everything added; the results, in the order they completed, stay
  // until the next submit. False when the ring itself failed: whether the
  // sends without a result were made is unknown.
  bool submit();
  const std::vector<Result>& results() const { return results_; }

 private:
  SendRing() = default;
  bool map();
  void reap(unsigned& left);

  int fd_ = -1;
  unsigned entries_ = 0;
  size_t pending_ = 0;
  void* sq_ring_ = nullptr;
  size_t sq_ring_size_ = 0;
  void* cq_ring_ = nullptr;
  size_t cq_ring_size_ = 0;
  io_uring_sqe* sqes_ = nullptr;
  size_t sqes_size_ = 0;
  unsigned* sq_tail_ = nullptr;
  unsigned sq_mask_ = 0;
  unsigned* sq_array_ = nullptr;
  unsigned* cq_head_ = nullptr;
  unsigned* cq_tail_ = nullptr;
  unsigned cq_mask_ = 0;
  io_uring_cqe* cqes_ = nullptr;
  std::vector<Result> results_;
};

}  // namespace rooms
