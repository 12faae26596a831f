// The account client's JSON reader on a login reply and on the hostile
// replies a service can send within the transport's 4 MB cap: a run of open
// brackets, a flat array of values and a long string. Each case reports the
// process's peak resident memory so far; run one case per process
// (--benchmark_filter) to read its peak alone.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "platform/json/json.h"

namespace {

constexpr size_t kCap = 4 << 20;  // the transport's reply cap

double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void parse_case(benchmark::State& state, const std::string& text, bool accepted) {
  for (auto _ : state) {
    auto doc = platform::JsonValue::parse(text);
    if (doc.has_value() != accepted) state.SkipWithError("unexpected verdict");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void LoginReply(benchmark::State& state) {
  parse_case(state,
             R"({"status":"ok","message":"Login successful","data":{"Username":"Ann",)"
             R"("PlayerID":"1234","AvtarId":3,"Chips":125000,"Star":2,"Gender":"Female",)"
             R"("Age":"31","HandsPlayed":40,"HandsWon":9,"Token":")" +
                 std::string(64, 'a') + R"("}})",
             true);
}
BENCHMARK(LoginReply);

void OpenBrackets4MB(benchmark::State& state) {
  parse_case(state, std::string(kCap - 1, '['), false);
}
BENCHMARK(OpenBrackets4MB)->Unit(benchmark::kMillisecond);

void FlatArray4MB(benchmark::State& state) {
  std::string s = "[";
  while (s.size() + 3 < kCap) s += "0,";
  s += "0]";
  parse_case(state, s, false);  // past the value bound
}
BENCHMARK(FlatArray4MB)->Unit(benchmark::kMillisecond);

void WideButAllowed(benchmark::State& state) {
  // Just under the value bound, with each value as long as the cap allows.
  const size_t n = platform::JsonLimits{}.max_values - 1;
  const std::string value = "\"" + std::string(kCap / n - 4, 'x') + "\"";
  std::string s = "[";
  for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + value;
  s += "]";
  parse_case(state, s, true);
}
BENCHMARK(WideButAllowed)->Unit(benchmark::kMillisecond);

void LongString4MB(benchmark::State& state) {
  parse_case(state, "[\"" + std::string(kCap - 5, 'x') + "\"]", true);
}
BENCHMARK(LongString4MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
