#include "cards/fast_evaluator.h"

#include <algorithm>
#include <bit>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "cards/evaluator_tables.h"

namespace cards {
namespace {

// One multiplier per rank position, drawn from a seeded generator until the
// layout below existed for them: no two rank multisets share a bucket and a
// slot, and every bucket found a displacement.
constexpr std::array<uint32_t, 13> kRankMultipliers = {
    0x0ff39308, 0x28c1c9fe, 0x181d3c2c, 0xe802d2e1, 0x150ab699, 0x9a1e2bfd, 0x2109746b,
    0xea125c52, 0xb42cdd2f, 0x3214fc77, 0x7a9efe52, 0xc2aa8e4a, 0x1383d88a};

uint32_t rank_sum_of(const RankCounts& counts) {
  uint32_t sum = 0;
  for (int r = 0; r < 13; ++r) sum += static_cast<uint32_t>(counts[r]) * kRankMultipliers[r];
  return sum;
}

// Finds each bucket's lowest XOR displacement, 64 candidates at a time: for
// each 64-slot word w of the table and each a in 0..63, bit t of free(w, a)
// is set while slot (w << 6) | (t ^ a) is free, so one AND per member tests
// the displacements (high << 6) | t for all t at once.
class SlotPlacer {
 public:
  explicit SlotPlacer(size_t slots) : words_(slots / 64), free_(slots, ~uint64_t{0}) {}

  // The lowest d under which every member's slot (member ^ d) is free, or
  // -1; the members must differ from each other.
  long place(const std::vector<uint32_t>& members) {
    for (uint32_t high = 0; high < words_; ++high) {
      uint64_t fit = ~uint64_t{0};
      for (size_t i = 0; i < members.size() && fit; ++i)
        fit &= free_[(((members[i] >> 6) ^ high) << 6) | (members[i] & 63)];
      if (!fit) continue;
      const uint32_t d = (high << 6) | static_cast<uint32_t>(std::countr_zero(fit));
      for (uint32_t m : members) take(m ^ d);
      return d;
    }
    return -1;
  }

 private:
  void take(uint32_t slot) {
    uint64_t* word = &free_[(slot >> 6) << 6];
    for (uint32_t a = 0; a < 64; ++a) word[a] &= ~(uint64_t{1} << ((slot & 63) ^ a));
  }

  uint32_t words_;
  std::vector<uint64_t> free_;  // free(w, a) at w * 64 + a
};

}  // namespace

std::unique_ptr<FastEvaluator> make_fast_evaluator() {
  return std::unique_ptr<FastEvaluator>(new FastEvaluator());
}

const FastEvaluator& FastEvaluator::instance() {
  static const std::unique_ptr<FastEvaluator> evaluator = make_fast_evaluator();
  return *evaluator;
}

FastEvaluator::FastEvaluator() {
  for (int i = 0; i < 52; ++i) {
    const int suit = i / 13;
    const int rank_pos = i % 13;
    keys_[i] = (uint64_t{kRankMultipliers[rank_pos]} << kRankShift) | (uint64_t{1} << (4 * suit));
    masks_[i] = uint64_t{1} << (16 * suit + rank_pos);
  }
  build_multiset_table();
  flush_values_ = flush_values_by_mask();
}

void FastEvaluator::build_multiset_table() {
  // Each multiset's slot within its bucket and value index; distinct values
  // numbered by first appearance.
  struct Member {
    uint32_t slot;
    uint16_t value;
  };
  std::vector<std::vector<Member>> buckets(kBuckets);
  std::map<uint64_t, uint16_t> index_by_bits;
  each_rank_multiset([&](const RankCounts& counts) {
    const double value = multiset_value(counts);
    auto it = index_by_bits.find(std::bit_cast<uint64_t>(value));
    if (it == index_by_bits.end()) {
      if (value_count_ == values_.size())
        throw std::logic_error("fast evaluator: too many distinct values");
      values_[value_count_] = value;
      it = index_by_bits.emplace(std::bit_cast<uint64_t>(value), value_count_++).first;
    }
    const uint64_t key = uint64_t{rank_sum_of(counts)} << kRankShift;
    buckets[key >> kBucketShift].push_back(
        {static_cast<uint32_t>(key >> kSlotShift) & 0xffff, it->second});
  });

  std::vector<uint32_t> order(kBuckets);
  for (uint32_t b = 0; b < kBuckets; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return buckets[a].size() > buckets[b].size(); });
  SlotPlacer placer(kSlots);
  std::vector<uint32_t> members;
  for (uint32_t b : order) {
    members.clear();
    for (const Member& m : buckets[b]) members.push_back(m.slot);
    std::sort(members.begin(), members.end());
    if (std::adjacent_find(members.begin(), members.end()) != members.end())
      throw std::logic_error("fast evaluator: two rank multisets share a slot");
    const long d = members.empty() ? 0 : placer.place(members);
    if (d < 0) throw std::logic_error("fast evaluator: no displacement for a bucket");
    // An empty bucket keeps its number too: a key no hand of distinct cards
    // makes still reads a slot inside the table.
    displacements_[b] = (b << 16) | static_cast<uint32_t>(d);
    for (const Member& m : buckets[b]) slots_[m.slot ^ static_cast<uint32_t>(d)] = m.value;
  }
}

double FastEvaluator::rank_checked(std::span<const int> indices) const {
  if (indices.size() != 7) throw std::invalid_argument("seven deck indices expected");
  std::array<uint8_t, 7> c{};
  uint64_t seen = 0;
  for (size_t i = 0; i < 7; ++i) {
    const int x = indices[i];
    if (x < 0 || x >= 52)
      throw std::invalid_argument("deck index " + std::to_string(x) + " is not a playing card");
    if (seen & (uint64_t{1} << x))
      throw std::invalid_argument("deck index " + std::to_string(x) + " given twice");
    seen |= uint64_t{1} << x;
    c[i] = static_cast<uint8_t>(x);
  }
  return rank(c);
}

}  // namespace cards
