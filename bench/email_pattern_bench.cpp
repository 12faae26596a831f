// The e-mail check of the account forms: a typical address, and a megabyte of
// input accepted (one long atom) or refused only at its end (atoms and dots
// ending in a dot, folding white space in a quoted local part).
#include <benchmark/benchmark.h>

#include <string>

#include "menu/email_pattern.h"

namespace {

void check(benchmark::State& state, const std::string& text, bool expected) {
  for (auto _ : state) {
    const bool ok = menu::matches_email_pattern(text);
    if (ok != expected) state.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

void TypicalAddress(benchmark::State& state) {
  check(state, "john.doe42@mail.example.com", true);
}

void MegabyteAtom(benchmark::State& state) {
  check(state, std::string(1 << 20, 'a') + "@example.com", true);
}

void MegabyteOfDotsRefused(benchmark::State& state) {
  std::string s;
  for (int i = 0; i < (1 << 19); ++i) s += "a.";
  check(state, s + "@example.com", false);
}

void MegabyteQuotedWhiteSpace(benchmark::State& state) {
  std::string s = "\"";
  for (int i = 0; i < (1 << 18); ++i) s += " \r\n a";  // folding white space, then an item
  check(state, s + "\"@example.com", true);
}

void MegabyteWideLetters(benchmark::State& state) {
  std::string s;
  for (int i = 0; i < (1 << 19); ++i) s += "\xc3\xa9";
  check(state, s + "@example.com", true);
}

BENCHMARK(TypicalAddress);
BENCHMARK(MegabyteAtom)->Unit(benchmark::kMillisecond);
BENCHMARK(MegabyteOfDotsRefused)->Unit(benchmark::kMillisecond);
BENCHMARK(MegabyteQuotedWhiteSpace)->Unit(benchmark::kMillisecond);
BENCHMARK(MegabyteWideLetters)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
