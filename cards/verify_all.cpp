// verify_all: checks the fast evaluator against the step-by-step Hand over
// every seven-card hand (133,784,560 of them), bit for bit, on every core it
// may use; then checks the category counts against the known seven-card
// frequencies. Exit status 0 when everything agrees.
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cards/fast_evaluator.h"
#include "cards/verification.h"

namespace {

struct Tally {
  uint64_t hands = 0;
  uint64_t mismatches = 0;
  std::array<uint64_t, 9> by_category{};
};

// The cores this process may run on (taskset, cgroup cpusets), not every core
// of the machine: more threads than that only take turns.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::string describe(const cards::SevenCards& c) {
  std::string s;
  for (const auto& code : cards::codes_of(c)) s += code + " ";
  return s;
}

}  // namespace

int main() {
  const auto start = std::chrono::steady_clock::now();
  const cards::FastEvaluator& fast = cards::FastEvaluator::instance();

  // Work units: the two lowest cards of a hand, handed out one at a time.
  std::vector<std::array<uint8_t, 2>> prefixes;
  for (uint8_t a = 0; a < 52; ++a)
    for (uint8_t b = a + 1; b < 52; ++b) prefixes.push_back({a, b});
  std::atomic<size_t> next{0};
  std::mutex mu;
  Tally total;
  int reported = 0;

  auto worker = [&] {
    Tally t;
    for (size_t u; (u = next.fetch_add(1)) < prefixes.size();) {
      cards::SevenCards c{};
      c[0] = prefixes[u][0];
      c[1] = prefixes[u][1];
      for (c[2] = c[1] + 1; c[2] < 52; ++c[2])
        for (c[3] = c[2] + 1; c[3] < 52; ++c[3])
          for (c[4] = c[3] + 1; c[4] < 52; ++c[4])
            for (c[5] = c[4] + 1; c[5] < 52; ++c[5])
              for (c[6] = c[5] + 1; c[6] < 52; ++c[6]) {
                const double v = fast.rank(c);
                const double expected = cards::step_by_step_rank(c);
                ++t.hands;
                const int category = static_cast<int>(std::floor(expected));
                if (category >= 0 && category < 9) ++t.by_category[category];
                if (!cards::same_bits(v, expected)) {
                  ++t.mismatches;
                  std::lock_guard lock(mu);
                  if (reported++ < 20)
                    std::printf("MISMATCH %s fast %.17g step-by-step %.17g\n", describe(c).c_str(),
                                v, expected);
                }
              }
    }
    std::lock_guard lock(mu);
    total.hands += t.hands;
    total.mismatches += t.mismatches;
    for (int i = 0; i < 9; ++i) total.by_category[i] += t.by_category[i];
  };

  const unsigned threads = usable_cores();
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);
  for (auto& th : pool) th.join();

  // Seven-card category counts of a 52-card deck, straight flush first down to high card.
  static constexpr std::array<uint64_t, 9> kKnown = {23294460, 58627800, 31433400, 6461620, 6180020,
                                                     4047644,  3473184,  224848,   41584};
  static constexpr std::array<const char*, 9> kNames = {
      "high card", "pair",       "two pair",       "three of a kind", "straight",
      "flush",     "full house", "four of a kind", "straight flush"};
  bool counts_ok = true;
  for (int i = 8; i >= 0; --i) {
    const bool ok = total.by_category[i] == kKnown[i];
    counts_ok = counts_ok && ok;
    std::printf("%-16s %10llu%s\n", kNames[i],
                static_cast<unsigned long long>(total.by_category[i]),
                ok ? "" : "  (expected a different count)");
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu hands on %u threads in %.1f s: %llu mismatches\n",
              static_cast<unsigned long long>(total.hands), threads, seconds,
              static_cast<unsigned long long>(total.mismatches));
  const bool ok = total.hands == 133784560ULL && total.mismatches == 0 && counts_ok;
  std::printf("%s\n", ok ? "OK" : "FAILED");
  return ok ? 0 : 1;
}
