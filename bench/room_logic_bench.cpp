// The room logic and codec under the table's traffic shape: rooms of 8, each
// client sending a state stream and now and then a remote call. Every frame is
// decoded and every delivery encoded, as the server does; "deliveries" counts
// one message to one receiver.
#include <benchmark/benchmark.h>

#include "platform/net/codec.h"
#include "platform/net/room_logic.h"

namespace {

using namespace platform::net;

void BM_TableTraffic(benchmark::State& state) {
  const int rooms = static_cast<int>(state.range(0));
  constexpr int kPerRoom = 8;
  RoomLogic logic;
  ConnId id = 1;
  for (int r = 0; r < rooms; ++r) {
    for (int k = 0; k < kPerRoom; ++k, ++id) {
      logic.connect(id);
      logic.receive(id, Hello{"poker", "0.9", "p" + std::to_string(id)});
      if (k == 0)
        logic.receive(id, CreateRoom{"Poker Table " + std::to_string(r), 8, {}, {}, true, true});
      else
        logic.receive(id, JoinRoom{"Poker Table " + std::to_string(r)});
      logic.receive(id, Instantiate{(k + 1) * kViewIdsPerPlayer + 1, "Seat", 0, 5, 0});
    }
  }
  logic.take_deliveries();
  const ConnId conns = id - 1;
  int64_t tick = 0, deliveries = 0;
  for (auto _ : state) {
    // One stream tick for every client; one in twenty also sends a call.
    for (ConnId c = 1; c <= conns; ++c) {
      const int k = static_cast<int>((c - 1) % kPerRoom);
      std::string frame = encode(ClientMessage(StreamWrite{
          {{(k + 1) * kViewIdsPerPlayer + 1,
            {false, int32_t(1000 + tick % 97), int32_t{3}, std::string("Call"), true}}}}));
      if ((c + tick) % 20 == 0)
        encode(
            ClientMessage(Rpc{RpcMode::all, 0, {{1, "ChangeTurn", {int32_t{50}, int32_t(tick)}}}}),
            frame);
      auto d = decode_client_frame(frame);
      for (auto& m : d.messages) logic.receive(c, m);
    }
    auto out = logic.take_deliveries();
    deliveries += static_cast<int64_t>(out.size());
    benchmark::DoNotOptimize(out.data());
    ++tick;
  }
  state.counters["deliveries/s"] =
      benchmark::Counter(static_cast<double>(deliveries), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TableTraffic)->Arg(1)->Arg(250)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
