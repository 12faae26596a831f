// The fast evaluator: seven deck indices -> the same hand rank value as Hand,
// bit for bit, in seven additions and three dependent table loads.
//
// Every card carries one additive 64-bit key. Its low 16 bits hold one 4-bit
// counter per suit; the sum starts each at 3, so a fifth card of a suit sets
// that counter's top bit. Its high 32 bits hold the multiplier of the card's
// rank, so a hand's key holds the sum of its ranks' multipliers modulo 2^32.
//  - A suit counted five times or more decides the value by its 13-bit rank
//    mask alone: a flush rules out four of a kind and a full house, and a
//    straight flush lies within the flush cards. One table by mask.
//  - Otherwise the value depends on the rank multiset alone (49,205 of them).
//    The top 12 bits of the rank sum pick a bucket, the next 16 a slot, moved
//    by the bucket's displacement (XOR) so that no two multisets share one:
//    the displacement, then the slot (a value index), then the value. The
//    multipliers are constants under which this layout exists.
// The tables are filled by running Hand on one representative hand per entry,
// so they say what Hand says; verify_all checks all 133,784,560 hands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "cards/plain_double.h"

namespace cards {

class FastEvaluator {
 public:
  // Built on first use (about 54,000 Hand evaluations); safe from any thread.
  static const FastEvaluator& instance();

  // Seven distinct deck indices, each 0..51; not checked (see rank_checked).
  // A repeated index gives a meaningless value but never reads outside the tables.
  // Always inlined: in a caller's loop the loads of neighbouring hands overlap,
  // and an out-of-line call would force the caller's cards into memory.
  [[gnu::always_inline]] double rank(const uint8_t* c) const noexcept {
    const uint64_t key = hand_key(c);
    if (key & kFlushBits) [[unlikely]]
      return flush_rank(c, key);
    return values_[slots_[slot_of(key)]];
  }
  double rank(const std::array<uint8_t, 7>& c) const noexcept { return rank(c.data()); }

  // rank() of n hands into out.
  void rank_many(const std::array<uint8_t, 7>* hands, size_t n, double* out) const noexcept {
    for (size_t i = 0; i < n; ++i) out[i] = rank(hands[i].data());
  }

  // Checked entry point for indices from outside: std::invalid_argument unless
  // there are seven distinct indices in 0..51.
  double rank_checked(std::span<const int> indices) const;

  FastEvaluator(const FastEvaluator&) = delete;
  FastEvaluator& operator=(const FastEvaluator&) = delete;

 private:
  static constexpr uint64_t kSuitBias = 0x3333;   // 3 in each suit counter
  static constexpr uint64_t kFlushBits = 0x8888;  // the top bit of each suit counter
  static constexpr int kRankShift = 32;           // the rank sum: bits 32..63
  static constexpr int kBucketShift = 52;         // its top 12 bits
  static constexpr int kSlotShift = 36;           // its next 16 bits
  static constexpr size_t kBuckets = size_t{1} << 12;
  static constexpr size_t kSlots = size_t{1} << 16;

  FastEvaluator();
  friend std::unique_ptr<FastEvaluator> make_fast_evaluator();

  uint64_t hand_key(const uint8_t* c) const noexcept {
    // The first four indices in one load: fewer loads per hand is what counts
    // here, and the sum does not depend on the byte order.
    uint32_t w;
    std::memcpy(&w, c, sizeof w);
    const uint64_t* k = keys_.data();
    return k[w & 0xff] + k[(w >> 8) & 0xff] + k[(w >> 16) & 0xff] + k[w >> 24] + k[c[4]] + k[c[5]] +
           k[c[6]] + kSuitBias;
  }
  // The bucket's entry holds the bucket number in its high 16 bits, so the XOR
  // leaves the displaced 16-bit slot alone.
  uint32_t slot_of(uint64_t key) const noexcept {
    return static_cast<uint32_t>(key >> kSlotShift) ^ displacements_[key >> kBucketShift];
  }
  // About one hand in 33. The flush suit's counter is the one with its top
  // bit set (tested here as bit 0 after a shift, which lets rank() test the
  // bits in place); its rank mask is the 16-bit lane of the same number.
  double flush_rank(const uint8_t* c, uint64_t key) const noexcept {
    const uint64_t* m = masks_.data();
    const uint64_t masks = m[c[0]] | m[c[1]] | m[c[2]] | m[c[3]] | m[c[4]] | m[c[5]] | m[c[6]];
    const unsigned suit = static_cast<unsigned>(__builtin_ctzll((key >> 3) & 0x1111)) >> 2;
    return flush_values_[(masks >> (16 * suit)) & 0x1fff];
  }
  void build_multiset_table();

  alignas(64) std::array<uint64_t, 52> keys_{};
  alignas(64) std::array<uint64_t, 52> masks_{};  // one bit per card, a 16-bit lane per suit
  alignas(64) std::array<uint32_t, kBuckets> displacements_{};  // bucket << 16 | XOR displacement
  alignas(64) std::array<uint16_t, kSlots> slots_{};            // value index by slot
  alignas(64) std::array<double, 4096> values_{};               // distinct values without a flush
  alignas(64) std::array<double, 8192> flush_values_{};         // by the flush suit's rank mask
  size_t value_count_ = 0;
};

}  // namespace cards
