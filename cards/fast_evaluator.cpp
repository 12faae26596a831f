#include "cards/fast_evaluator.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "cards/card_code.h"
#include "cards/hand.h"

namespace cards {
namespace {

// Rank text by rank position (0 = "2" .. 12 = "A").
constexpr std::array<const char*, 13> kRankTexts = {"2", "3",  "4", "5", "6", "7", "8",
                                                    "9", "10", "J", "Q", "K", "A"};

std::string code_of(int rank_pos, int suit) {
  return std::string(kRankTexts[rank_pos]) + kSuitLetters[suit];
}

double hand_value(std::vector<std::string> codes) {
  return Hand(std::move(codes)).rank_value();
}

uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Every rank multiset of seven cards, at most four of a rank, as its 13 counts.
void each_multiset(const std::function<void(const std::array<int, 13>&)>& fn) {
  std::array<int, 13> counts{};
  auto rec = [&](auto& self, int pos, int left) -> void {
    if (pos == 12) {
      if (left > 4) return;
      counts[12] = left;
      fn(counts);
      return;
    }
    for (int n = 0; n <= std::min(4, left); ++n) {
      counts[pos] = n;
      self(self, pos + 1, left - n);
    }
  };
  rec(rec, 0, 7);
}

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
    keys_[i].counts = (uint64_t{1} << (4 * rank_pos)) | (uint64_t{1} << (kSuitShift + 3 * suit));
    keys_[i].masks = uint64_t{1} << (16 * suit + rank_pos);
  }
  build_multiset_table();
  build_flush_table();
}

uint16_t FastEvaluator::value_index(double value) {
  if (value_count_ == values_.size())
    throw std::logic_error("fast evaluator: too many distinct values");
  values_[value_count_] = value;
  return static_cast<uint16_t>(value_count_++);
}

void FastEvaluator::build_multiset_table() {
  struct Entry {
    uint64_t key;
    uint16_t value;
  };
  std::vector<Entry> entries;
  entries.reserve(49205);
  std::map<uint64_t, uint16_t> index_by_bits;
  each_multiset([&](const std::array<int, 13>& counts) {
    // A representative hand without a flush: each rank's copies go to the
    // least used suits.
    std::array<int, 4> per_suit{};
    std::vector<std::string> codes;
    uint64_t key = 0;
    for (int r = 0; r < 13; ++r) {
      std::array<bool, 4> used{};
      for (int n = 0; n < counts[r]; ++n) {
        int best = -1;
        for (int s = 0; s < 4; ++s)
          if (!used[s] && (best < 0 || per_suit[s] < per_suit[best])) best = s;
        used[best] = true;
        ++per_suit[best];
        codes.push_back(code_of(r, best));
      }
      key += static_cast<uint64_t>(counts[r]) << (4 * r);
    }
    const double value = hand_value(std::move(codes));
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    auto it = index_by_bits.find(bits);
    if (it == index_by_bits.end()) it = index_by_bits.emplace(bits, value_index(value)).first;
    entries.push_back({key, it->second});
  });

  // Hash and displace: keys fall into buckets by one multiplicative hash and
  // into slots by another, XOR a per-bucket displacement. Buckets are placed
  // largest first; multipliers come from a fixed seed, so the layout is the
  // same on every run.
  constexpr size_t kBuckets = size_t{1} << kBucketBits;
  constexpr size_t kSlots = size_t{1} << kSlotBits;
  uint64_t seed = 0x5eed0fca2d5ULL;
  for (int attempt = 0; attempt < 64; ++attempt) {
    bucket_mul_ = splitmix64(seed) | 1;
    slot_mul_ = splitmix64(seed) | 1;
    std::vector<std::vector<uint32_t>> buckets(kBuckets);
    for (uint32_t i = 0; i < entries.size(); ++i)
      buckets[(entries[i].key * bucket_mul_) >> (64 - kBucketBits)].push_back(i);
    std::vector<uint32_t> order(kBuckets);
    for (uint32_t b = 0; b < kBuckets; ++b) order[b] = b;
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
    if (!ok) continue;
    for (const Entry& e : entries)
      if (slots_[slot_of(e.key)] != e.value)
        throw std::logic_error("fast evaluator: hash layout broken");
    return;
  }
  throw std::logic_error("fast evaluator: no perfect hash found");
}

void FastEvaluator::build_flush_table() {
  for (uint32_t mask = 0; mask < 8192; ++mask) {
    const int n = std::popcount(mask);
    if (n < 5) continue;
    // The flush suit's cards, then any other cards to make seven: with a
    // flush, nothing outside the flush suit changes the value.
    std::vector<std::string> codes;
    for (int r = 0; r < 13; ++r)
      if (mask & (1u << r)) codes.push_back(code_of(r, 3));
    for (int r = 0; static_cast<int>(codes.size()) < 7; ++r)
      if (mask & (1u << r)) codes.push_back(code_of(r, 0));
    flush_values_[mask] = hand_value(std::move(codes));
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
