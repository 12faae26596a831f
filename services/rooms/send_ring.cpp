/*
 * Batches socket sends over io_uring: open() creates the ring and maps the memory shared with the
 * kernel, add() fills submission entries, and submit() hands them over and collects their
 * completions through reap(). Both queues are indexed by free-running counters; this side moves
 * the submission tail and the completion head, the kernel the other two.
 */
#include "services/rooms/send_ring.h"

#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace rooms {

namespace {

int ring_setup(unsigned entries, io_uring_params* p) {
  return static_cast<int>(syscall(__NR_io_uring_setup, entries, p));
}

int ring_enter(int fd, unsigned submit, unsigned wait, unsigned flags) {
  return static_cast<int>(syscall(__NR_io_uring_enter, fd, submit, wait, flags, nullptr, 0));
}

unsigned load_acquire(const unsigned* p) {
  return std::atomic_ref<const unsigned>(*p).load(std::memory_order_acquire);
}

void store_release(unsigned* p, unsigned v) {
  std::atomic_ref<unsigned>(*p).store(v, std::memory_order_release);
}

}  // namespace

std::unique_ptr<SendRing> SendRing::open(unsigned entries) {
  // Owned from the start, so each early return below runs the destructor, which releases whatever
  // was set up so far.
  std::unique_ptr<SendRing> ring(new SendRing);
  io_uring_params p{};
  // One thread submits, and results are only wanted inside its own submit.
  p.flags = IORING_SETUP_SUBMIT_ALL | IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
  int fd = ring_setup(entries, &p);
  if (fd < 0 && errno == EINVAL) {  // an older kernel without those flags
    p = io_uring_params{};
    fd = ring_setup(entries, &p);
  }
  if (fd < 0) return nullptr;
  ring->fd_ = fd;
  // full() compares with the kernel's count, not the requested one: asking for 5 gives 8.
  ring->entries_ = p.sq_entries;
  ring->sq_ring_size_ = p.sq_off.array + p.sq_entries * sizeof(unsigned);
  ring->cq_ring_size_ = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
  ring->sqes_size_ = p.sq_entries * sizeof(io_uring_sqe);
  if (!ring->map()) return nullptr;
  auto at = [](void* base, unsigned off) {
    return reinterpret_cast<unsigned*>(static_cast<char*>(base) + off);
  };
  ring->sq_tail_ = at(ring->sq_ring_, p.sq_off.tail);
  ring->sq_mask_ = *at(ring->sq_ring_, p.sq_off.ring_mask);
  ring->sq_array_ = at(ring->sq_ring_, p.sq_off.array);
  ring->cq_head_ = at(ring->cq_ring_, p.cq_off.head);
  ring->cq_tail_ = at(ring->cq_ring_, p.cq_off.tail);
  ring->cq_mask_ = *at(ring->cq_ring_, p.cq_off.ring_mask);
  ring->cqes_ = reinterpret_cast<io_uring_cqe*>(static_cast<char*>(ring->cq_ring_) + p.cq_off.cqes);
  ring->results_.reserve(ring->entries_);
  return ring;
}

bool SendRing::map() {
  sq_ring_ = mmap(nullptr, sq_ring_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_,
                  IORING_OFF_SQ_RING);
  // MAP_FAILED is not null, so the field is reset to keep the destructor from unmapping it.
  if (sq_ring_ == MAP_FAILED) return (sq_ring_ = nullptr), false;
  cq_ring_ = mmap(nullptr, cq_ring_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_,
                  IORING_OFF_CQ_RING);
  if (cq_ring_ == MAP_FAILED) return (cq_ring_ = nullptr), false;
  void* sqes = mmap(nullptr, sqes_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_,
                    IORING_OFF_SQES);
  if (sqes == MAP_FAILED) return false;
  sqes_ = static_cast<io_uring_sqe*>(sqes);
  return true;
}

SendRing::~SendRing() {
  if (sqes_) munmap(sqes_, sqes_size_);
  if (cq_ring_) munmap(cq_ring_, cq_ring_size_);
  if (sq_ring_) munmap(sq_ring_, sq_ring_size_);
  if (fd_ >= 0) ::close(fd_);
}

void SendRing::add(int fd, const char* data, size_t size, uint64_t tag) {
  const unsigned tail = *sq_tail_;
  // The tail itself is never reduced to the ring size: with 8 entries the mask is 7, and tail 9
  // lands in slot 1.
  const unsigned slot = tail & sq_mask_;
  io_uring_sqe& sqe = sqes_[slot];
  std::memset(&sqe, 0, sizeof sqe);
  sqe.opcode = IORING_OP_SEND;
  sqe.fd = fd;
  sqe.addr = reinterpret_cast<uint64_t>(data);
  sqe.len = static_cast<uint32_t>(size);
  sqe.msg_flags = MSG_DONTWAIT | MSG_NOSIGNAL;
  sqe.user_data = tag;
  sq_array_[slot] = slot;
  // The release store comes last: a kernel that sees the new tail must also see the filled entry
  // and its index.
  store_release(sq_tail_, tail + 1);
  pending_++;
}

// Copies finished completions into results_ and lowers left by one for each. The new head is
// published only after the copying, since it gives those slots back to the kernel.
void SendRing::reap(unsigned& left) {
  unsigned head = *cq_head_;
  const unsigned tail = load_acquire(cq_tail_);
  while (head != tail && left > 0) {
    const io_uring_cqe& cqe = cqes_[head & cq_mask_];
    results_.push_back(Result{cqe.user_data, cqe.res});
    head++;
    left--;
  }
  store_release(cq_head_, head);
}

bool SendRing::submit() {
  results_.clear();
  unsigned left = static_cast<unsigned>(pending_);
  unsigned to_submit = left;
  pending_ = 0;
  // Every send is non-blocking, so waiting for all of them waits on no peer.
  while (left > 0) {
    const int r = ring_enter(fd_, to_submit, left, IORING_ENTER_GETEVENTS);
    if (r < 0) {
      if (errno == EINTR) continue;
      const unsigned before = left;
      reap(left);
      // Retry only if reaping made progress; otherwise the same error could repeat forever.
      if ((errno == EAGAIN || errno == EBUSY) && left < before) continue;
      return false;
    }
    // The kernel may take fewer entries than offered: with 3 offered and 2 taken, the next call
    // offers 1. The min keeps the unsigned count from wrapping.
    to_submit -= std::min(to_submit, static_cast<unsigned>(r));
    reap(left);
  }
  return true;
}

}  // namespace rooms
