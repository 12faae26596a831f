// Test harness: runs a real poker-accounts on 127.0.0.1 (SQLite in a temp
// folder, or PostgreSQL in a fresh schema when POKER_TEST_PG_URL is set) and
// talks to it over keep-alive HTTP.
#pragma once

#include <signal.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace accounts::testing {

struct Reply {
  unsigned status = 0;
  nlohmann::json json;  // discarded when the body is not JSON
  std::string body;
  std::map<std::string, std::string> headers;  // by lower-case name
  std::string message() const { return json.is_object() ? json.value("message", "") : ""; }
  bool has_data() const { return json.is_object() && json.contains("data"); }
  const nlohmann::json& data() const { return json.at("data"); }
};

// Percent-encodes one form value.
std::string enc(const std::string& v);

class Connection {
 public:
  // bind_to: a loopback address to send from (127.0.0.2 ...), empty for any.
  Connection(unsigned short port, const std::string& bind_to = "");
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Reply post(const std::string& body, const std::string& path = "/RududIzez/API/api.php");
  Reply get(const std::string& target);

 private:
  struct Impl;
  Impl* impl_;
};

class TestServer {
 public:
  // backend: "sqlite" or "postgresql". The database outlives restarts of
  // the process and is dropped by the destructor. before_start runs once the
  // database exists, before the first start (to lay down older data).
  TestServer(const std::string& backend, std::vector<std::string> extra_args = {},
             const std::function<void(TestServer&)>& before_start = {});
  ~TestServer();

  void start();
  void stop(int sig = SIGTERM);  // SIGTERM or SIGINT, then waits; fails the test unless it exits 0
  void kill9();                  // SIGKILL, then waits
  // For the starts that follow: the open-file limit of the process (soft and hard).
  void limit_open_files(unsigned long n) { open_files_ = n; }
  unsigned short port() const { return port_; }
  const std::string& outbox() const { return outbox_; }
  std::vector<std::string> log_lines() const;

  Reply post(const std::string& body);
  // Runs SQL (several statements) on the service's database directly.
  void run_sql(const std::string& sql);

 private:
  std::string backend_;
  std::vector<std::string> extra_;
  std::string dir_;
  std::string outbox_;
  std::string db_url_;
  std::string pg_admin_url_;
  std::string pg_schema_;
  int pid_ = -1;
  unsigned long open_files_ = 0;  // 0: inherited
  int out_fd_ = -1;
  unsigned short port_ = 0;
  std::vector<std::string> log_;
  Connection* conn_ = nullptr;
  void end(int sig);
  void drop_storage();  // the database and the temporary folder
  void read_log_until_port();
  void drain_log();
};

// The PostgreSQL URL of the test cluster, or empty (the test then skips).
std::string pg_url();

struct Exit {
  int code = -1;  // the exit status, or -1 when it did not exit by itself
  std::string output;
};
// Runs poker-accounts with these arguments until it exits (killed after 20 s).
Exit run_accounts(const std::vector<std::string>& args);

}  // namespace accounts::testing
