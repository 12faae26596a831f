// rooms_load's shared pieces: the poker-rooms under test (a child process,
// optionally pinned), event-loop threads for the clients, rooms of clients
// with the table's traffic shape, latency histograms and /proc samples.
//
// Modes are subcommands, each in a file of its own (bench/rooms_load_*.cpp)
// that registers itself with add_mode(); rooms_load.cmake builds every such
// file into the one executable. Without a subcommand rooms_load runs "table".
#pragma once

#include <sys/types.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "services/rooms/test_support.h"

namespace rooms_load {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Microseconds since the program started: what clients stamp their messages with.
int32_t now_us();

// Latencies in 1 us buckets up to 1 s (later ones count in the last bucket).
class Histogram {
 public:
  void add(int64_t us);
  void merge(const Histogram& other);
  uint64_t count() const { return count_; }
  double max_ms() const { return static_cast<double>(max_us_) / 1000.0; }
  double percentile_ms(double p) const;  // p in 0..1

 private:
  static constexpr size_t kBuckets = 1'000'001;
  std::vector<uint32_t> buckets_ = std::vector<uint32_t>(kBuckets, 0);
  uint64_t count_ = 0;
  int64_t max_us_ = 0;
};

struct ProcSample {
  double cpu_seconds = 0;  // user and system time so far
  long rss_kib = 0;
  std::map<int, double> thread_cpu_seconds;  // by thread id
};
ProcSample sample(pid_t pid);

// The server's GET /stats counters ("sends", "messages_sent", ...); empty on failure.
std::map<std::string, uint64_t> server_stats(uint16_t port);

// Threads each running one io_context; clients are spread over them in turn.
class Workers {
 public:
  explicit Workers(int n);
  ~Workers();
  size_t size() const { return loops_.size(); }
  asio::io_context& at(size_t i) { return loops_[i]->ioc; }
  // Waits until every loop has run what was queued before this call.
  void settle();
  void stop();

 private:
  struct Loop {
    asio::io_context ioc{1};
    std::thread thread;
  };
  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
};

// The options every mode shares.
struct Common {
  std::string server_cpus;  // taskset -c list, empty: not pinned
  int server_threads = 1;
  int threads = 2;                       // load generator threads
  std::vector<std::string> server_args;  // more flags for the server ("--name", "value", ...)
  // Server and generator run in a network namespace of their own whose
  // loopback does its receive work on the generator's CPUs (RPS), as a
  // network card would for remote clients.
  bool steer_receive = false;
  std::string steered_to;  // the CPUs receives are steered to, once set up
  std::string server_bin;  // another build of poker-rooms (a baseline); empty: this one
};

// Starts poker-rooms with the common settings and extra flags; nullptr (and a
// message on stderr) when it does not start.
std::unique_ptr<rooms::testing::ServerProcess> start_server(const Common& common,
                                                            std::vector<std::string> extra);
tcp::endpoint endpoint_of(const rooms::testing::ServerProcess& server);

// Waits up to bound for done(); false on time-out or when failed() holds.
bool wait_until(
    const std::function<bool()>& done, std::chrono::seconds bound,
    const std::function<bool()>& failed = [] { return false; });

// Rooms of clients with the table's traffic shape: each client streams its
// seat's state stream_hz times a second and makes a remote call to the others
// every call_period seconds; with saturate, each keeps `window` via-room calls
// in flight instead. Latency is what a stamped message took to reach each receiver.
struct TableSettings {
  int rooms = 250;
  int per_room = 8;
  double stream_hz = 10;
  double call_period = 2;
  bool saturate = false;
  int window = 8;
  std::string room_prefix = "room-";
  std::string source_address;  // bind the clients to this local address, if set
  // Clients say Forwarded: a cluster node keeps their rooms where they connect.
  bool placed = false;
};

class TableLoad {
 public:
  TableLoad(Workers& workers, TableSettings settings, tcp::endpoint server);
  ~TableLoad();
  // Connects every client, the rooms' creators first; false when that fails.
  bool start(std::chrono::seconds bound);
  void start_traffic();
  // Closes every client's connection.
  void close();
  // Latencies count only while measuring.
  void measure(bool on);
  // Call after measure(false) and Workers::settle().
  Histogram latency() const;
  Histogram timer_lateness() const;  // how late the clients' tick timers ran
  uint64_t deliveries() const;
  int failures() const;
  int clients() const;

  class Client;
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  Workers& workers_;
  tcp::endpoint server_;
  std::vector<std::shared_ptr<Client>> clients_;
};

// A subcommand of rooms_load.
struct Mode {
  std::string name;
  std::string about;
  // Adds the mode's options to its subcommand.
  std::function<void(CLI::App&)> options;
  // Runs it; the exit status.
  std::function<int(const Common&)> run;
};
// For a static initialiser in the mode's file: `static bool r = add_mode({...});`.
bool add_mode(Mode mode);

}  // namespace rooms_load
