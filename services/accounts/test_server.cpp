/*
 * Starts a poker-accounts process on storage of its own, learns the port from its output and sends
 * it HTTP requests over one kept-open connection. The constructor makes a temporary folder and,
 * for PostgreSQL, a schema; start() then forks, reads the log up to the listening line and
 * connects. stop() and kill9() both go through end(), which closes the connection, signals and
 * reaps the child and collects its remaining log, after which start() may run again on the same
 * storage. run_accounts is the one-shot variant that only gathers output and an exit code.
 */
#include "services/accounts/test_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include "platform/http/http.h"

namespace accounts::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string enc(const std::string& v) {
  return platform::percent_encode(v);
}

std::string pg_url() {
  const char* u = std::getenv("POKER_TEST_PG_URL");
  return u ? u : "";
}

struct Connection::Impl {
  asio::io_context io;
  beast::tcp_stream stream{io};
  // Kept between exchanges because a read may take in bytes beyond the current reply, and those
  // belong to the next one.
  beast::flat_buffer buffer;

  Reply exchange(http::request<http::string_body>& req) {
    req.set(http::field::host, "127.0.0.1");
    req.keep_alive(true);
    req.prepare_payload();
    stream.expires_after(std::chrono::seconds(20));
    // The overloads used here take no error_code, so a failed write or read throws out of post()
    // or get().
    http::write(stream, req);
    http::response_parser<http::string_body> p;
    p.body_limit(1 << 20);
    http::read(stream, buffer, p);
    Reply r;
    r.status = p.get().result_int();
    r.body = p.get().body();
    for (const auto& field : p.get()) {
      std::string name(field.name_string());
      // HTTP field names ignore case but the map does not, so names are lowered before they become
      // keys. A field that occurs twice keeps its last value.
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      r.headers[name] = std::string(field.value());
    }
    // With exceptions turned off, a body that is not JSON gives a discarded value, for which
    // Reply::has_data() is false and message() is empty.
    r.json = nlohmann::json::parse(r.body, nullptr, false);
    return r;
  }
};

Connection::Connection(unsigned short port, const std::string& bind_to) : impl_(new Impl) {
  tcp::socket& s = impl_->stream.socket();
  s.open(tcp::v4());
  // Port 0 leaves the source port to the kernel; only the source address is fixed.
  if (!bind_to.empty()) s.bind({asio::ip::make_address(bind_to), 0});
  s.connect({asio::ip::make_address("127.0.0.1"), port});
}

Connection::~Connection() {
  delete impl_;
}

Reply Connection::post(const std::string& body, const std::string& path) {
  http::request<http::string_body> req{http::verb::post, path, 11};
  req.set(http::field::content_type, "application/x-www-form-urlencoded");
  req.body() = body;
  return impl_->exchange(req);
}

Reply Connection::get(const std::string& target) {
  http::request<http::string_body> req{http::verb::get, target, 11};
  return impl_->exchange(req);
}

namespace {

std::atomic<int> g_counter{0};

// Opens and closes a connection for each call. PQexec reports the last statement's result and only
// PGRES_COMMAND_OK passes, so the SQL must end in a statement that returns no rows.
void pg_exec(const std::string& url, const std::string& sql) {
  PGconn* c = PQconnectdb(url.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    std::string m = PQerrorMessage(c);
    PQfinish(c);
    throw std::runtime_error("test cluster: " + m);
  }
  PGresult* r = PQexec(c, sql.c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  // Copied out now, because PQfinish frees the connection that owns the message.
  std::string m = PQerrorMessage(c);
  PQclear(r);
  PQfinish(c);
  if (!ok) throw std::runtime_error("test cluster: " + m);
}

}  // namespace

TestServer::TestServer(const std::string& backend, std::vector<std::string> extra_args,
                       const std::function<void(TestServer&)>& before_start)
    : backend_(backend), extra_(std::move(extra_args)) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "accounts-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl holds the real folder name afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  outbox_ = dir_ + "/outbox";
  if (backend == "sqlite") {
    db_url_ = "sqlite:" + dir_ + "/accounts.db";
  } else {
    pg_admin_url_ = pg_url();
    // The process id keeps test processes running side by side apart, and the counter keeps
    // servers within one process apart.
    pg_schema_ = "t" + std::to_string(getpid()) + "_" + std::to_string(g_counter++);
    pg_exec(pg_admin_url_, "CREATE SCHEMA " + pg_schema_);
    // Setting search_path in the URL makes unqualified table names resolve to this server's
    // schema, for the service and for run_sql() alike. %3D is the encoded equals sign.
    db_url_ = pg_admin_url_ + (pg_admin_url_.find('?') == std::string::npos ? "?" : "&") +
              "options=-csearch_path%3D" + pg_schema_;
  }
  try {
    // run_sql() already works at this point, since it needs db_url_ but no running process.
    if (before_start) before_start(*this);
    start();
  } catch (...) {
    // No destructor runs for a constructor that throws.
    end(SIGKILL);
    drop_storage();
    throw;
  }
}

void TestServer::run_sql(const std::string& sql) {
  if (backend_ != "sqlite") return pg_exec(db_url_, sql);
  sqlite3* db = nullptr;
  // Skips the seven characters of "sqlite:" to get the file path.
  if (sqlite3_open(db_url_.substr(7).c_str(), &db) != SQLITE_OK) {
    // A failed sqlite3_open usually still hands back a handle, which has to be closed.
    sqlite3_close(db);
    throw std::runtime_error("cannot open the test database");
  }
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("test database: " + msg);
}

TestServer::~TestServer() {
  // The process must be gone before the schema and folder it uses are removed.
  stop();
  drop_storage();
}

void TestServer::drop_storage() {
  if (!pg_schema_.empty()) {
    // This also runs from the destructor, where an escaping exception would terminate the test
    // program.
    try {
      pg_exec(pg_admin_url_, "DROP SCHEMA " + pg_schema_ + " CASCADE");
    } catch (...) {
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void TestServer::start() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {POKER_ACCOUNTS_BIN, "--listen", "127.0.0.1:0", "--db", db_url_,
                                   "--mail-outbox",    outbox_};
  // Cheap hashing and a small pool unless a test asks for others.
  std::vector<std::pair<std::string, std::string>> defaults = {{"--pwhash-ops", "1"},
                                                               {"--pwhash-mem-kib", "8"},
                                                               {"--hash-threads", "1"},
                                                               {"--db-connections", "2"},
                                                               {"--log-level", "info"}};
  std::vector<std::string> extra;
  // A flag that matches a default replaces its value instead of being passed twice. With
  // {"--hash-threads", "4", "--x"} the default becomes 4 and only --x is appended. A matching flag
  // in last place has no value to take and is passed on as it stands.
  for (size_t i = 0; i < extra_.size(); ++i) {
    auto d = std::find_if(defaults.begin(), defaults.end(),
                          [&](const auto& kv) { return kv.first == extra_[i]; });
    if (d != defaults.end() && i + 1 < extra_.size())
      d->second = extra_[++i];
    else
      extra.push_back(extra_[i]);
  }
  for (const auto& [flag, value] : defaults) args.insert(args.end(), {flag, value});
  args.insert(args.end(), extra.begin(), extra.end());
  pid_ = fork();
  if (pid_ == 0) {
    // Set in the child, so the limit binds the service and not the test process.
    if (open_files_ > 0) {
      rlimit lim{open_files_, open_files_};
      setrlimit(RLIMIT_NOFILE, &lim);
    }
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers copied
    // from the test process.
    _exit(127);
  }
  // While the parent held a write end, read() would never see end of file after the child exits.
  close(fds[1]);
  out_fd_ = fds[0];
  read_log_until_port();
  conn_ = new Connection(port_);
}

void TestServer::read_log_until_port() {
  static const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
  std::string pending;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_fd_, POLLIN, 0};
    // Waking every 100 ms lets the loop check its deadline even when the child prints nothing.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = read(out_fd_, buf, sizeof buf);
    // End of file before the listening line means the child has closed its output, so the wait
    // ends early and the function throws.
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      log_.push_back(line);
      std::smatch m;
      if (std::regex_search(line, m, listening)) {
        port_ = static_cast<unsigned short>(std::stoi(m[1]));
        // From here on drain_log() reads the pipe, and it must return when the pipe is empty
        // instead of waiting.
        fcntl(out_fd_, F_SETFL, O_NONBLOCK);
        return;
      }
    }
  }
  throw std::runtime_error("poker-accounts did not start: " + pending +
                           (log_.empty() ? "" : log_.back()));
}

void TestServer::drain_log() {
  if (out_fd_ < 0) return;
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(out_fd_, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  size_t pos = 0, nl;
  while ((nl = text.find('\n', pos)) != std::string::npos) {
    log_.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
}

std::vector<std::string> TestServer::log_lines() const {
  const_cast<TestServer*>(this)->drain_log();
  return log_;
}

void TestServer::stop(int sig) {
  end(sig);
}
void TestServer::kill9() {
  end(SIGKILL);
}

// Can be called again once the process is gone: pid_ and out_fd_ are -1 by then, so the signal,
// the wait and the close are skipped.
void TestServer::end(int sig) {
  delete conn_;
  conn_ = nullptr;
  if (pid_ > 0) {
    kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // Read after the wait, so that what the service printed while shutting down is in the failure
    // message.
    drain_log();
    // A clean stop exits 0; anything else (a sanitizer report included) fails the test.
    if (sig != SIGKILL && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      std::string tail;
      for (size_t i = log_.size() > 20 ? log_.size() - 20 : 0; i < log_.size(); ++i)
        tail += log_[i] + "\n";
      ADD_FAILURE() << "poker-accounts did not stop cleanly (status " << status << "):\n" << tail;
    }
  }
  drain_log();
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
}

Exit run_accounts(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv_text = {POKER_ACCOUNTS_BIN};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  int pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  Exit out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.output.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed at the deadline did not exit by itself, so code keeps its initial -1.
  if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
  return out;
}

Reply TestServer::post(const std::string& body) {
  drain_log();  // keeps the pipe from filling up and stalling the service
  return conn_->post(body);
}

}  // namespace accounts::testing
