// Hand evaluations per second on one thread, the fast evaluator beside the
// previous table layout (bench::BaselineEvaluator) in the same run: over ten
// million pre-drawn random hands one at a time and as an array, and over
// every seven-card hand in order; and the step-by-step Hand from card codes.
// Noise from other work on the machine moves both alike when repetitions are
// interleaved: --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/baseline_evaluator.h"
#include "cards/fast_evaluator.h"
#include "cards/hand.h"
#include "cards/verification.h"

namespace {

using Fast = cards::FastEvaluator;
using Baseline = bench::BaselineEvaluator;

const std::vector<cards::SevenCards>& random_hands() {
  static const std::vector<cards::SevenCards> hands = [] {
    std::vector<cards::SevenCards> h(10'000'000);
    uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (auto& c : h) c = cards::random_seven_cards(state);
    return h;
  }();
  return hands;
}

template <typename Evaluator>
void RandomHands(benchmark::State& state) {
  const Evaluator& evaluator = Evaluator::instance();
  const auto& hands = random_hands();
  for (auto _ : state) {
    double sum = 0;
    for (const auto& c : hands) sum += evaluator.rank(c.data());
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(hands.size()));
}
BENCHMARK_TEMPLATE(RandomHands, Fast)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(RandomHands, Baseline)->Unit(benchmark::kMillisecond);

// Both evaluators over the same random hands in alternating chunks of a million
// (a few milliseconds each), so that other work on a shared machine
// slows both alike; reports each one's rate and the ratio of the two.
void RandomHandsSideBySide(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Fast& fast = Fast::instance();
  const Baseline& baseline = Baseline::instance();
  const auto& hands = random_hands();
  constexpr size_t kChunk = 1'000'000;
  Clock::duration fast_time{}, baseline_time{};
  for (auto _ : state) {
    double fast_sum = 0, baseline_sum = 0;
    for (size_t i = 0; i < hands.size(); i += kChunk) {
      const size_t end = std::min(hands.size(), i + kChunk);
      const auto t0 = Clock::now();
      for (size_t j = i; j < end; ++j) fast_sum += fast.rank(hands[j].data());
      const auto t1 = Clock::now();
      for (size_t j = i; j < end; ++j) baseline_sum += baseline.rank(hands[j].data());
      const auto t2 = Clock::now();
      fast_time += t1 - t0;
      baseline_time += t2 - t1;
    }
    // The same values added in the same order.
    if (fast_sum != baseline_sum) state.SkipWithError("the two evaluators disagree");
    benchmark::DoNotOptimize(fast_sum);
  }
  const double n = static_cast<double>(state.iterations()) * static_cast<double>(hands.size());
  const auto rate = [n](Clock::duration d) {
    return n / std::chrono::duration<double>(d).count() / 1e6;
  };
  state.counters["fast_M/s"] = rate(fast_time);
  state.counters["baseline_M/s"] = rate(baseline_time);
  state.counters["ratio"] = rate(fast_time) / rate(baseline_time);
}
BENCHMARK(RandomHandsSideBySide)->Unit(benchmark::kMillisecond);

template <typename Evaluator>
void RandomHandsArray(benchmark::State& state) {
  const Evaluator& evaluator = Evaluator::instance();
  const auto& hands = random_hands();
  std::vector<double> out(4096);
  for (auto _ : state) {
    for (size_t i = 0; i < hands.size(); i += out.size()) {
      const size_t n = std::min(out.size(), hands.size() - i);
      evaluator.rank_many(&hands[i], n, out.data());
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(hands.size()));
}
BENCHMARK_TEMPLATE(RandomHandsArray, Fast)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(RandomHandsArray, Baseline)->Unit(benchmark::kMillisecond);

// All 133,784,560 hands in lexicographic order of their deck indices.
template <typename Evaluator>
void AllHands(benchmark::State& state) {
  const Evaluator& evaluator = Evaluator::instance();
  int64_t count = 0;
  for (auto _ : state) {
    double sum = 0;
    uint8_t c[7];
    for (c[0] = 0; c[0] < 52; ++c[0])
      for (c[1] = c[0] + 1; c[1] < 52; ++c[1])
        for (c[2] = c[1] + 1; c[2] < 52; ++c[2])
          for (c[3] = c[2] + 1; c[3] < 52; ++c[3])
            for (c[4] = c[3] + 1; c[4] < 52; ++c[4])
              for (c[5] = c[4] + 1; c[5] < 52; ++c[5])
                for (c[6] = c[5] + 1; c[6] < 52; ++c[6]) {
                  sum += evaluator.rank(c);
                  ++count;
                }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(count);
}
BENCHMARK_TEMPLATE(AllHands, Fast)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(AllHands, Baseline)->Unit(benchmark::kMillisecond);

void HandFromCodes(benchmark::State& state) {
  std::vector<std::vector<std::string>> codes;
  uint64_t seed = 0x2545f4914f6cdd1dULL;
  for (int i = 0; i < 100'000; ++i)
    codes.push_back(cards::codes_of(cards::random_seven_cards(seed)));
  size_t i = 0;
  for (auto _ : state) {
    cards::Hand hand(codes[i]);
    benchmark::DoNotOptimize(hand.getRank());
    if (++i == codes.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HandFromCodes);

}  // namespace

BENCHMARK_MAIN();
