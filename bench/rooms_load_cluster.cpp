// rooms_load cluster: the table's traffic over several poker-rooms nodes
// sharing one Redis, against the same rooms on one node, and the cost of a
// join that goes through a redirect. Starts its own throwaway redis-server.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/rooms_load.h"

namespace rooms_load {
namespace {

using namespace platform::net;
using namespace std::chrono_literals;
using rooms::testing::RawClient;
using rooms::testing::RedisProcess;
using rooms::testing::ServerProcess;

// Settings of this mode, written by the option parser and read by measure() and run_cluster().
// s.rooms is the total over all nodes, not a count per node: measure() divides it up.
struct ClusterRun {
  TableSettings s;
  int nodes = 3;
  double seconds = 10;
  double warmup = 2;
  int joins = 200;
  std::string node_cpus;  // node i on the i-th entry, "0,1,2"; empty: unpinned
  int ttl_ms = 3000;
};
// The one instance the whole mode shares. cluster_options binds the command-line options to its
// fields, so they must be parsed before run_cluster reads them.
ClusterRun g_cluster;

// Empty items are dropped, so "0,,2" gives two entries and the 2 becomes the second. An empty list
// gives an empty vector.
std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream ss(list);
  for (std::string item; std::getline(ss, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

// The result of one measure() call. wall is the measured stretch alone, without setup or warm-up,
// and print() divides the deliveries and the cpu seconds by it. node_cpu follows the order of the
// nodes passed in, and cpu is its sum.
struct Figures {
  uint64_t deliveries = 0;
  double wall = 0;
  Histogram latency;
  double cpu = 0;  // server seconds, all nodes
  std::vector<double> node_cpu;
  int failures = 0;
};

// The table's traffic over the given nodes, rooms dealt out in turn.
bool measure(const std::vector<ServerProcess*>& nodes, const Common& common, Figures& f) {
  // One pool of workers serves the loads of all nodes. It is declared before loads, so on each
  // return the loads are destroyed first, while the pool still exists.
  Workers workers(common.threads);
  std::vector<std::unique_ptr<TableLoad>> loads;
  const int n = static_cast<int>(nodes.size());
  for (int i = 0; i < n; i++) {
    TableSettings s = g_cluster.s;
    // The first nodes take one extra room each until the remainder is used up, so the parts add up
    // to the total: 10 rooms over 3 nodes become 4, 3 and 3.
    s.rooms = g_cluster.s.rooms / n + (i < g_cluster.s.rooms % n ? 1 : 0);
    // The node number keeps room names distinct between the loads, which matters once the nodes
    // share one Redis.
    s.room_prefix = "node" + std::to_string(i) + "-room-";
    s.placed = true;  // the rooms are dealt out here, not placed by load
    loads.push_back(std::make_unique<TableLoad>(workers, s, endpoint_of(*nodes[i])));
  }
  // A load that is not up within 60 s ends the run with false, before anything is written to f.
  for (auto& l : loads)
    if (!l->start(60s)) return false;
  std::this_thread::sleep_for(300ms);
  for (auto& l : loads) l->start_traffic();
  std::this_thread::sleep_for(std::chrono::duration<double>(g_cluster.warmup));
  // The first cpu samples come after the warm-up, so connecting and creating rooms are not charged
  // to the figures. Both samples lie just outside the timed stretch, one before t0 and one after
  // wall is set, so the cpu window is slightly longer than wall.
  std::vector<ProcSample> before;
  for (auto* node : nodes) before.push_back(sample(node->pid()));
  const auto t0 = Clock::now();
  for (auto& l : loads) l->measure(true);
  std::this_thread::sleep_for(std::chrono::duration<double>(g_cluster.seconds));
  for (auto& l : loads) l->measure(false);
  f.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  for (size_t i = 0; i < nodes.size(); i++) {
    const double used = sample(nodes[i]->pid()).cpu_seconds - before[i].cpu_seconds;
    f.node_cpu.push_back(used);
    f.cpu += used;
  }
  // The workers are stopped before the histograms and counters are read, so the merge below works
  // on final values.
  workers.settle();
  workers.stop();
  for (auto& l : loads) {
    f.latency.merge(l->latency());
    f.deliveries += l->deliveries();
    f.failures += l->failures();
  }
  return true;
}

// A cpu share is seconds used per second of wall: 2.5 s over 10 s prints as 25%. The total adds up
// all nodes and can therefore pass 100%. Adding 0.5 before the cast rounds a node's share to the
// nearest percent, so 12.6 becomes 13.
void print(const char* what, const Figures& f) {
  std::string per_node;
  for (double c : f.node_cpu) per_node += " " + std::to_string(int(100.0 * c / f.wall + 0.5)) + "%";
  std::printf(
      "%s: %.0f deliveries/s, p50 %.3f ms, p99 %.3f ms, max %.3f ms; server cpu %.0f%% of one "
      "core (per node:%s)%s\n",
      what, static_cast<double>(f.deliveries) / f.wall, f.latency.percentile_ms(0.5),
      f.latency.percentile_ms(0.99), f.latency.max_ms(), 100.0 * f.cpu / f.wall, per_node.c_str(),
      f.failures ? (", errors: " + std::to_string(f.failures)).c_str() : "");
}

// One join, from the connect to Joined, either straight at the room's node or
// through a node that redirects; the client leaves again by dropping.
bool timed_join(uint16_t first, const std::string& room, Histogram& h) {
  // The clock starts before the first connect and is not reset on a redirect, so a redirected
  // sample holds the cost of both connections.
  const auto t0 = Clock::now();
  auto c = std::make_unique<RawClient>();
  if (!c->connect(first) || !c->hello("joiner", "0.9")) return false;
  c->send(JoinRoom{room});
  // Messages other than Joined, Refused and Redirect are skipped. The 5 s limit applies to each
  // wait, not to the whole join, and a failed join returns false without adding a sample to h.
  for (;;) {
    auto m = c->next(5s);
    if (!m || std::holds_alternative<Refused>(*m)) return false;
    if (std::holds_alternative<Joined>(*m)) break;
    const auto* r = std::get_if<Redirect>(&*m);
    if (!r) continue;
    // What the game's client does: a new connection, and the way in at once.
    const auto port =
        static_cast<uint16_t>(std::stoi(r->address.substr(r->address.rfind(':') + 1)));
    // Only the port of the redirect is used, taken after the last colon: "host:7001" gives 7001.
    // The assignment destroys the client of the first node.
    c = std::make_unique<RawClient>();
    if (!c->connect(port)) return false;
    // The three messages go out in one send, without waiting for the answer to Hello, so the
    // greeting adds no round trip of its own.
    std::string frame;
    encode(ClientMessage{Hello{"poker", "0.9", "joiner"}}, frame);
    encode(ClientMessage{Forwarded{}}, frame);
    encode(ClientMessage{JoinRoom{room}}, frame);
    c->send_frame(frame);
  }
  h.add(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
  return true;
}

// One number redis-cli prints for args (an INFO field when field is set).
uint64_t redis_number(uint16_t port, const std::string& args, const std::string& field = {}) {
  // The number comes from running redis-cli in a shell and reading all its output. A result of 0
  // can also mean failure: no process, no output or no such field.
  std::string out;
  const std::string cmd = "redis-cli -p " + std::to_string(port) + " " + args + " 2>/dev/null";
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  size_t at = 0;
  if (!field.empty()) {
    // The colon is part of the search, so a longer field name with the same beginning does not
    // match. In "total_net_output_bytes:1234" parsing starts at the 1 and stops at the line's end.
    at = out.find(field + ":");
    if (at == std::string::npos) return 0;
    at += field.size() + 1;
  }
  return std::strtoull(out.c_str() + at, nullptr, 10);
}

std::map<std::string, uint64_t> stats_of(const ServerProcess& node) {
  return server_stats(node.port());
}

// Runs three parts in order, printing each as it finishes: the rooms on one node, the same rooms
// over the cluster, then the timed joins. A part that cannot run ends the whole with status 1.
int run_cluster(const Common& common) {
  if (!RedisProcess::available()) {
    std::fprintf(stderr, "rooms_load cluster: redis-server is not installed\n");
    return 1;
  }
  const std::vector<std::string> cpus = split(g_cluster.node_cpus);
  std::vector<std::string> base{"--max-connections", "100000", "--max-connections-per-address",
                                "0"};
  // Entries are reused in turn when there are fewer of them than nodes: with "0,1", node 2 gets 0
  // again. Without a list, server_cpus keeps its common value.
  auto pinned = [&](int i) {
    Common c = common;
    if (!cpus.empty()) c.server_cpus = cpus[static_cast<size_t>(i) % cpus.size()];
    return c;
  };
  std::printf("rooms_load cluster: %d rooms x %d clients, table traffic, %d shard(s) per node\n",
              g_cluster.s.rooms, g_cluster.s.per_room, common.server_threads);

  // One node, no cluster.
  {
    // The server belongs to this block, so it is gone before the cluster's processes start.
    auto one = start_server(pinned(0), base);
    if (!one) return 1;
    Figures f;
    if (!measure({one.get()}, common, f)) return 1;
    print("one node", f);
  }

  // The same rooms over several nodes of one cluster.
  RedisProcess redis;
  if (!redis.running()) return 1;
  // Declared after redis, so the nodes are destroyed before the Redis they use. raw only borrows
  // the pointers, in the same order, for measure().
  std::vector<std::unique_ptr<ServerProcess>> nodes;
  std::vector<ServerProcess*> raw;
  for (int i = 0; i < g_cluster.nodes; i++) {
    auto args = base;
    args.insert(args.end(),
                {"--cluster", redis.url(), "--cluster-ttl-ms", std::to_string(g_cluster.ttl_ms)});
    nodes.push_back(start_server(pinned(i), args));
    if (!nodes.back()) return 1;
    raw.push_back(nodes.back().get());
  }
  // Half a heartbeat expiry, 1.5 s by default, passes before the counters are read, so the nodes'
  // start-up commands in that time stay out of the differences.
  std::this_thread::sleep_for(std::chrono::milliseconds(g_cluster.ttl_ms / 2));
  std::vector<std::map<std::string, uint64_t>> setup_before;
  for (auto* n : raw) setup_before.push_back(stats_of(*n));
  const ProcSample redis_setup = sample(redis.pid());
  const uint64_t out_before = redis_number(redis.port(), "info stats", "total_net_output_bytes");
  Figures f;
  // span covers all of measure(), with room setup and warm-up, because the counters below also run
  // from before the rooms exist. It is therefore longer than f.wall, and the Redis rates are
  // divided by span.
  const auto setup_t0 = Clock::now();
  if (!measure(raw, common, f)) return 1;
  const double span = std::chrono::duration<double>(Clock::now() - setup_t0).count();
  const double redis_cpu = sample(redis.pid()).cpu_seconds - redis_setup.cpu_seconds;
  const uint64_t out_after = redis_number(redis.port(), "info stats", "total_net_output_bytes");
  // The script adds up the lengths of all lobby keys inside Redis. It runs after the cpu and
  // output readings, so its own cost is not part of them.
  const uint64_t lobby_bytes =
      redis_number(redis.port(),
                   "eval \"local t=0 for _,k in ipairs(redis.call('keys','poker:lobby:*')) do "
                   "t=t+redis.call('strlen',k) end return t\" 0");
  print((std::to_string(g_cluster.nodes) + " nodes").c_str(), f);
  uint64_t commands = 0, heartbeats = 0, claims = 0;
  // The counters run from each server's start, so only the growth since setup_before counts. A
  // counter absent from the map reads as 0.
  for (size_t i = 0; i < raw.size(); i++) {
    auto after = stats_of(*raw[i]);
    commands += after["cluster_redis_commands"] - setup_before[i]["cluster_redis_commands"];
    heartbeats += after["cluster_heartbeats"] - setup_before[i]["cluster_heartbeats"];
    claims += after["cluster_claims"] - setup_before[i]["cluster_claims"];
  }
  std::printf(
      "redis: %llu commands in %.1f s over the run (%llu heartbeats, %llu name claims for %d "
      "rooms and %d joins), %.1f commands/s; redis-server cpu %.1f%% of one core\n",
      static_cast<unsigned long long>(commands), span, static_cast<unsigned long long>(heartbeats),
      static_cast<unsigned long long>(claims), g_cluster.s.rooms,
      g_cluster.s.rooms * (g_cluster.s.per_room - 1), static_cast<double>(commands) / span,
      100.0 * redis_cpu / span);
  std::printf("redis: the nodes' published lobbies hold %llu bytes in all; redis sent %.0f KiB/s\n",
              static_cast<unsigned long long>(lobby_bytes),
              static_cast<double>(out_after - out_before) / 1024.0 / span);

  // The cost of a redirect: joins straight at the room's node, then through another.
  RawClient holder;
  // The room is created on node 1, so joining there is direct, while node 0 has to redirect.
  // holder stays connected until the function returns.
  if (!holder.connect(raw[1]->port()) || !holder.hello("holder", "0.9")) return 1;
  holder.send(CreateRoom{{"join-target", 0, {}, {}, true, true}});
  if (!holder.wait_for<Joined>()) return 1;
  std::this_thread::sleep_for(100ms);
  Histogram direct, redirected;
  // The two kinds of join alternate, so a change in machine load during the loop falls on both
  // histograms alike.
  for (int i = 0; i < g_cluster.joins; i++) {
    if (!timed_join(raw[1]->port(), "join-target", direct)) return 1;
    if (!timed_join(raw[0]->port(), "join-target", redirected)) return 1;
  }
  std::printf(
      "join (connect, hello, join): straight at the room's node p50 %.3f ms, p99 %.3f ms; "
      "through a redirect p50 %.3f ms, p99 %.3f ms (%d each)\n",
      direct.percentile_ms(0.5), direct.percentile_ms(0.99), redirected.percentile_ms(0.5),
      redirected.percentile_ms(0.99), g_cluster.joins);
  return f.failures > 0 ? 1 : 0;
}

// Each option writes straight into g_cluster, and capture_default_str puts the field's initial
// value into the help text. The range checks reject a bad value while parsing.
void cluster_options(CLI::App& app) {
  ClusterRun& c = g_cluster;
  app.add_option("--rooms", c.s.rooms, "rooms over all nodes")->capture_default_str();
  app.add_option("--per-room", c.s.per_room, "clients per room (at most 8)")
      ->check(CLI::Range(2, 8))
      ->capture_default_str();
  app.add_option("--nodes", c.nodes, "nodes of the cluster")
      ->check(CLI::Range(1, 16))
      ->capture_default_str();
  app.add_option("--seconds", c.seconds, "measured seconds of each run")->capture_default_str();
  app.add_option("--warmup", c.warmup, "seconds of traffic before measuring")
      ->capture_default_str();
  app.add_option("--joins", c.joins, "timed joins each way")->capture_default_str();
  app.add_option("--node-cpus", c.node_cpus,
                 "taskset -c list of each node in turn, comma separated (e.g. 0,1,2; "
                 "a list per node with ';' is not supported)")
      ->capture_default_str();
  app.add_option("--cluster-ttl-ms", c.ttl_ms, "the nodes' heartbeat expiry")
      ->capture_default_str();
}

// The constant exists for its initializer, which registers the mode during static initialization.
const bool registered_cluster =
    add_mode({"cluster", "the table's traffic over a cluster of nodes against one node",
              cluster_options, run_cluster});

}  // namespace
}  // namespace rooms_load
