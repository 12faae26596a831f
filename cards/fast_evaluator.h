// The fast evaluator: seven deck indices -> the same hand rank value as Hand,
// bit for bit, in a few additions and two or three table loads.
//
// Every card carries two additive keys. `counts` holds one 4-bit counter per
// rank (bits 0..51, the rank multiset) and one 3-bit counter per suit (bits
// 52..63); `masks` holds one bit per card in a 16-bit lane per suit. Seven
// distinct cards never overflow a counter, so summing the keys gives the rank
// multiset, the suit counts and every suit's rank mask at once.
//  - A suit counted five times or more decides the value by its 13-bit rank
//    mask alone: a flush rules out four of a kind and a full house, and a
//    straight flush lies within the flush cards. One table by mask.
//  - Otherwise the value depends on the rank multiset alone (49,205 of them),
//    found through a hash-and-displace perfect hash of the rank counters.
// The tables are filled by running Hand on one representative hand per entry,
// so they say what Hand says; verify_all checks all 133,784,560 hands.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace cards {

class FastEvaluator {
 public:
  // Built on first use (about 54,000 Hand evaluations); safe from any thread.
  static const FastEvaluator& instance();

  // Seven distinct deck indices, each 0..51; not checked (see rank_checked).
  // A repeated index gives a meaningless value but never reads outside the tables.
  double rank(const uint8_t* c) const noexcept {
    const CardKey* k = keys_.data();
    const uint64_t counts = k[c[0]].counts + k[c[1]].counts + k[c[2]].counts + k[c[3]].counts +
                            k[c[4]].counts + k[c[5]].counts + k[c[6]].counts;
    const uint64_t s = counts >> kSuitShift;
    const uint64_t flush = s & ((s << 1) | (s << 2)) & kSuitHighBits;  // a suit count >= 5
    if (flush) [[unlikely]] {
      const uint64_t masks = k[c[0]].masks | k[c[1]].masks | k[c[2]].masks | k[c[3]].masks |
                             k[c[4]].masks | k[c[5]].masks | k[c[6]].masks;
      const unsigned suit = static_cast<unsigned>(__builtin_ctzll(flush)) / 3;
      return flush_values_[(masks >> (16 * suit)) & 0x1fff];
    }
    return values_[slots_[slot_of(counts & kRankCountMask)]];
  }
  double rank(const std::array<uint8_t, 7>& c) const noexcept { return rank(c.data()); }

  // rank() of n hands into out, in blocks so that the table loads of
  // neighbouring hands overlap.
  void rank_many(const std::array<uint8_t, 7>* hands, size_t n, double* out) const noexcept {
    constexpr size_t kBlock = 16;
    const CardKey* k = keys_.data();
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
      uint32_t slot[kBlock];
      uint64_t any_flush = 0;
      for (size_t j = 0; j < kBlock; ++j) {
        const uint8_t* c = hands[i + j].data();
        const uint64_t counts = k[c[0]].counts + k[c[1]].counts + k[c[2]].counts + k[c[3]].counts +
                                k[c[4]].counts + k[c[5]].counts + k[c[6]].counts;
        const uint64_t s = counts >> kSuitShift;
        any_flush |= (s & ((s << 1) | (s << 2)) & kSuitHighBits) ? (uint64_t{1} << j) : 0;
        slot[j] = slots_[slot_of(counts & kRankCountMask)];
      }
      for (size_t j = 0; j < kBlock; ++j) out[i + j] = values_[slot[j]];
      while (any_flush) {
        const int j = __builtin_ctzll(any_flush);
        any_flush &= any_flush - 1;
        out[i + j] = rank(hands[i + j].data());
      }
    }
    for (; i < n; ++i) out[i] = rank(hands[i].data());
  }

  // Checked entry point for indices from outside: std::invalid_argument unless
  // there are seven distinct indices in 0..51.
  double rank_checked(std::span<const int> indices) const;

  FastEvaluator(const FastEvaluator&) = delete;
  FastEvaluator& operator=(const FastEvaluator&) = delete;

 private:
  struct CardKey {
    uint64_t counts;
    uint64_t masks;
  };
  static constexpr int kSuitShift = 52;
  static constexpr uint64_t kSuitHighBits = 0x924;  // bit 2 of each 3-bit suit counter
  static constexpr uint64_t kRankCountMask = (uint64_t{1} << kSuitShift) - 1;
  static constexpr int kBucketBits = 13;
  static constexpr int kSlotBits = 16;

  FastEvaluator();
  friend std::unique_ptr<FastEvaluator> make_fast_evaluator();

  uint32_t slot_of(uint64_t rank_counts) const noexcept {
    const auto bucket = static_cast<uint32_t>((rank_counts * bucket_mul_) >> (64 - kBucketBits));
    const auto base = static_cast<uint32_t>((rank_counts * slot_mul_) >> (64 - kSlotBits));
    return base ^ displacement_[bucket];
  }
  void build_multiset_table();
  void build_flush_table();
  uint16_t value_index(double value);  // appends a new distinct value

  std::array<CardKey, 52> keys_{};
  uint64_t bucket_mul_ = 0;
  uint64_t slot_mul_ = 0;
  std::array<uint16_t, size_t{1} << kBucketBits> displacement_{};
  std::array<uint16_t, size_t{1} << kSlotBits> slots_{};
  std::array<double, 8192> values_{};        // distinct non-flush values
  std::array<double, 8192> flush_values_{};  // by the flush suit's rank mask
  size_t value_count_ = 0;
};

}  // namespace cards
