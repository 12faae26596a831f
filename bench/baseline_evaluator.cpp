/*
 * Builds the lookup tables once, on the first call to instance(), for rank() and rank_many() to
 * read. The constructor fills the per-card keys, then the rank-multiset hash, then the flush
 * table. Equal hand values share one 16-bit index into values_, so slots_ stores indices instead
 * of doubles.
 */
#include "bench/baseline_evaluator.h"

#include <algorithm>
#include <bit>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "cards/evaluator_tables.h"
#include "platform/random.h"

namespace bench {

const BaselineEvaluator& BaselineEvaluator::instance() {
  // The private constructor is out of std::make_unique's reach, hence the plain new.
  static const std::unique_ptr<BaselineEvaluator> evaluator(new BaselineEvaluator());
  return *evaluator;
}

BaselineEvaluator::BaselineEvaluator() {
  for (int i = 0; i < 52; ++i) {
    const int suit = i / 13;
    const int rank_pos = i % 13;
    // Card 14 is suit 1, rank position 1: counts gets bits 4 and 55, masks gets bit 17. Seven
    // distinct cards give at most 4 per rank and 7 per suit, so summed counters never carry into
    // their neighbours.
    keys_[i].counts = (uint64_t{1} << (4 * rank_pos)) | (uint64_t{1} << (kSuitShift + 3 * suit));
    keys_[i].masks = uint64_t{1} << (16 * suit + rank_pos);
  }
  build_multiset_table();
  build_flush_table();
}

uint16_t BaselineEvaluator::value_index(double value) {
  if (value_count_ == values_.size()) throw std::logic_error("baseline: too many distinct values");
  values_[value_count_] = value;
  return static_cast<uint16_t>(value_count_++);
}

void BaselineEvaluator::build_multiset_table() {
  struct Entry {
    uint64_t key;
    uint16_t value;
  };
  std::vector<Entry> entries;
  entries.reserve(49205);
  std::map<uint64_t, uint16_t> index_by_bits;
  cards::each_rank_multiset([&](const cards::RankCounts& counts) {
    uint64_t key = 0;
    // Must equal the rank part of the summed card counts, since rank() looks up that sum.
    for (int r = 0; r < 13; ++r) key += static_cast<uint64_t>(counts[r]) << (4 * r);
    const double value = cards::multiset_value(counts);
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    auto it = index_by_bits.find(bits);
    if (it == index_by_bits.end()) it = index_by_bits.emplace(bits, value_index(value)).first;
    entries.push_back({key, it->second});
  });

  // Hash and displace: buckets by one multiplicative hash, slots by another
  // XOR a per-bucket displacement; buckets placed largest first.
  constexpr size_t kBuckets = size_t{1} << kBucketBits;
  constexpr size_t kSlots = size_t{1} << kSlotBits;
  platform::SeededRandom random(0x5eed0fca2d5ULL);
  for (int attempt = 0; attempt < 64; ++attempt) {
    // An odd multiplier is invertible modulo 2^64, so distinct keys keep distinct products before
    // the shift.
    bucket_mul_ = random.next_u64() | 1;
    slot_mul_ = random.next_u64() | 1;
    std::vector<std::vector<uint32_t>> buckets(kBuckets);
    for (uint32_t i = 0; i < entries.size(); ++i)
      buckets[(entries[i].key * bucket_mul_) >> (64 - kBucketBits)].push_back(i);
    std::vector<uint32_t> order(kBuckets);
    for (uint32_t b = 0; b < kBuckets; ++b) order[b] = b;
    // Large buckets are the hardest to fit, so they go while most slots are free.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t x, uint32_t y) { return buckets[x].size() > buckets[y].size(); });
    std::vector<bool> taken(kSlots, false);
    std::vector<uint32_t> bases;
    bool ok = true;
    for (uint32_t b : order) {
      const auto& members = buckets[b];
      if (members.empty()) break;
      bases.clear();
      for (uint32_t i : members)
        bases.push_back(static_cast<uint32_t>((entries[i].key * slot_mul_) >> (64 - kSlotBits)));
      uint32_t d = 0;
      // Both operands stay below 2^16, so the XOR does too. Members sharing a base collide under
      // every d, which forces new multipliers.
      for (; d < kSlots; ++d) {
        bool fits = true;
        for (size_t m = 0; m < bases.size() && fits; ++m) {
          const uint32_t p = bases[m] ^ d;
          if (taken[p]) fits = false;
          for (size_t q = 0; q < m && fits; ++q)
            if ((bases[q] ^ d) == p) fits = false;
        }
        if (fits) break;
      }
      if (d == kSlots) {
        ok = false;
        break;
      }
      displacement_[b] = static_cast<uint16_t>(d);
      for (size_t m = 0; m < bases.size(); ++m) {
        taken[bases[m] ^ d] = true;
        slots_[bases[m] ^ d] = entries[members[m]].value;
      }
    }
    // Leftovers from a failed attempt don't matter: a successful one rewrites every displacement
    // and slot its keys use.
    if (!ok) continue;
    for (const Entry& e : entries)
      if (slots_[slot_of(e.key)] != e.value) throw std::logic_error("baseline: hash layout broken");
    return;
  }
  throw std::logic_error("baseline: no perfect hash found");
}

void BaselineEvaluator::build_flush_table() {
  flush_values_ = cards::flush_values_by_mask();
}

}  // namespace bench
