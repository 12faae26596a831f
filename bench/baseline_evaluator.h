// The previous fast evaluator's table layout, kept under another name so that
// one benchmark run measures it beside the current one: 16-byte card keys (4-bit
// rank counters and 3-bit suit counters, per-suit rank masks), and for a hand
// without a flush three dependent loads through a hash-and-displace perfect
// hash (displacement, slot, value). Same values, built from Hand the same way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace bench {

class BaselineEvaluator {
 public:
  static const BaselineEvaluator& instance();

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

  BaselineEvaluator(const BaselineEvaluator&) = delete;
  BaselineEvaluator& operator=(const BaselineEvaluator&) = delete;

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

  BaselineEvaluator();

  uint32_t slot_of(uint64_t rank_counts) const noexcept {
    const auto bucket = static_cast<uint32_t>((rank_counts * bucket_mul_) >> (64 - kBucketBits));
    const auto base = static_cast<uint32_t>((rank_counts * slot_mul_) >> (64 - kSlotBits));
    return base ^ displacement_[bucket];
  }
  void build_multiset_table();
  void build_flush_table();
  uint16_t value_index(double value);

  std::array<CardKey, 52> keys_{};
  uint64_t bucket_mul_ = 0;
  uint64_t slot_mul_ = 0;
  std::array<uint16_t, size_t{1} << kBucketBits> displacement_{};
  std::array<uint16_t, size_t{1} << kSlotBits> slots_{};
  std::array<double, 8192> values_{};
  std::array<double, 8192> flush_values_{};
  size_t value_count_ = 0;
};

}  // namespace bench
