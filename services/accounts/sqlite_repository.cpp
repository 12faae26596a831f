// SQLite backend: one connection, used only by the writer thread, in WAL
// mode. RequestIDs are checked in memory (kept in the ledger rows, loaded at
// start), so a change with one writes no page of an index of its own. A batch is acknowledged only
// after fdatasync of the WAL, as synchronous=FULL would do inside COMMIT; doing it in sync()
// instead lets the flush of one batch overlap the next batch (see Writer). Checkpoints run on a
// thread and a connection of their own, never inside a COMMIT, and keep
// synchronous=NORMAL's order: WAL flushed before it is copied, database
// flushed before the WAL is reused.
#include <fcntl.h>
#include <sodium.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "services/accounts/repository_backends.h"
#include "services/accounts/schema.h"

namespace accounts {
namespace {

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int i, int64_t v) {
    check(sqlite3_bind_int64(stmt_, i, v));
    return *this;
  }
  Statement& bind(int i, std::string_view v) {
    check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bind_null(int i) {
    check(sqlite3_bind_null(stmt_, i));
    return *this;
  }
  // True while a row is available.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errmsg(db_));
  }
  void run() {
    step();
    reset();
  }
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string text(int col) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, sqlite3_column_bytes(stmt_, col)) : std::string();
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite bind: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Resets the statement when the scope ends, also on an exception.
struct Use {
  explicit Use(Statement& s) : s(s) {}
  ~Use() { s.reset(); }
  Statement& s;
};

#define ACCOUNT_COLUMNS \
  "id, email, username, password_hash, chips, star, avatar, gender, age, hands_played, hands_won"

Account read_account(const Statement& s) {
  Account a;
  a.id = s.integer(0);
  a.email = s.text(1);
  a.username = s.text(2);
  a.password_hash = s.text(3);
  a.chips = s.integer(4);
  a.star = s.integer(5);
  a.avatar = s.integer(6);
  a.gender = s.text(7);
  a.age = s.integer(8);
  a.hands_played = s.integer(9);
  a.hands_won = s.integer(10);
  return a;
}

// Checkpoints beside the writer. SQLite starts the WAL over only once a
// checkpoint has copied all of it, which never happens beside a writer that
// keeps appending; so when the WAL has grown long, one more pass runs while
// the writer waits between batches. The pass before it copied nearly every
// frame and its pages were flushed outside that wait, so the wait is short.
class Checkpointer {
 public:
  static constexpr int kPassFrames = 1000;      // frames since the last pass that start one
  static constexpr int kRestartFrames = 16000;  // about 64 MB: start the WAL over

  Checkpointer(const std::string& path, std::mutex& write_mu) : write_mu_(write_mu) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + path + " for checkpoints: " + msg);
    }
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    db_fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    thread_ = std::thread([this] { loop(); });
  }
  ~Checkpointer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_one();
    thread_.join();
    if (db_fd_ >= 0) ::close(db_fd_);
    sqlite3_close(db_);
  }

  // From the writer's commit: the WAL now holds this many frames.
  void wal_grew(int frames) {
    bool due;
    {
      std::lock_guard lock(mu_);
      if (frames < copied_) copied_ = 0;  // the WAL started over
      frames_ = frames;
      due = frames_ - copied_ >= kPassFrames;
    }
    if (due) cv_.notify_one();
  }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return stopping_ || frames_ - copied_ >= kPassFrames; });
      if (stopping_) return;
      lock.unlock();
      auto t0 = std::chrono::steady_clock::now();
      int log = 0, ckpt = 0;
      int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &ckpt);
      auto t1 = std::chrono::steady_clock::now(), t2 = t1;
      bool last = rc == SQLITE_OK && log >= kRestartFrames;
      if (last) {
        if (db_fd_ >= 0) fdatasync(db_fd_);
        std::lock_guard between_batches(write_mu_);
        t2 = std::chrono::steady_clock::now();
        rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &ckpt);
      }
      auto us = [](auto d) {
        return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
      };
      spdlog::trace(
          "checkpoint: {} of {} frames copied in {} us{}{}", ckpt, log, us(t1 - t0),
          last ? fmt::format(", last pass {} us", us(std::chrono::steady_clock::now() - t2)) : "",
          rc == SQLITE_OK ? "" : fmt::format(" (error {})", sqlite3_errstr(rc)));
      lock.lock();
      copied_ = ckpt;
    }
  }

  sqlite3* db_ = nullptr;
  int db_fd_ = -1;        // for flushing the copied pages early
  std::mutex& write_mu_;  // held by the writer from BEGIN to COMMIT
  std::mutex mu_;
  std::condition_variable cv_;
  int frames_ = 0;  // in the WAL after the last commit
  int copied_ = 0;  // of those, copied by the last pass
  bool stopping_ = false;
  std::thread thread_;
};

class SqliteRepository final : public Repository {
 public:
  SqliteRepository(const std::string& path, const RepositoryOptions& options) : options_(options) {
    randombytes_buf(id_key_, sizeof id_key_);
    create_private(path);
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + path + ": " + msg);
    }
    try {
      exec("PRAGMA journal_mode=WAL");
      exec("PRAGMA synchronous=NORMAL");
      exec("PRAGMA foreign_keys=ON");
      exec("PRAGMA busy_timeout=5000");
      migrate();
      load_request_ids();
      wal_path_ = sqlite3_filename_wal(sqlite3_db_filename(db_, "main"));
      // No checkpoint inside COMMIT: the checkpointer does them. (The pragma
      // sets a hook of its own, so it comes first.)
      exec("PRAGMA wal_autocheckpoint=0");
      checkpointer_ = std::make_unique<Checkpointer>(path, write_mu_);
      sqlite3_wal_hook(
          db_,
          [](void* c, sqlite3*, const char*, int frames) {
            static_cast<Checkpointer*>(c)->wal_grew(frames);
            return SQLITE_OK;
          },
          checkpointer_.get());
    } catch (...) {
      checkpointer_.reset();
      statements_.clear();
      sqlite3_close(db_);
      throw;
    }
  }
  ~SqliteRepository() override {
    sqlite3_wal_hook(db_, nullptr, nullptr);
    checkpointer_.reset();
    if (wal_fd_ >= 0) close(wal_fd_);
    statements_.clear();
    sqlite3_close(db_);
  }

  bool syncs_separately() const override { return true; }

  // Touches only our own descriptor of the WAL, never the connection, so it
  // is safe beside the writer thread. fdatasync flushes the file, whichever
  // descriptor names it.
  void sync() override {
    struct stat st {};
    if (wal_fd_ >= 0 && (fstat(wal_fd_, &st) != 0 || st.st_nlink == 0)) {
      close(wal_fd_);  // SQLite replaced the file: flush the new one
      wal_fd_ = -1;
    }
    if (wal_fd_ < 0) wal_fd_ = open(wal_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (wal_fd_ < 0)
      throw std::runtime_error("cannot open " + wal_path_ + ": " + std::strerror(errno));
    if (fdatasync(wal_fd_) != 0)
      throw std::runtime_error("fdatasync " + wal_path_ + ": " + std::strerror(errno));
  }

  // The write lock keeps the checkpointer's last pass between batches.
  void begin() override {
    write_lock_ = std::unique_lock(write_mu_);
    stmt("BEGIN IMMEDIATE").run();
    retire_request_ids();
  }
  void commit() override {
    stmt("COMMIT").run();
    write_lock_ = {};
    added_.clear();
    for (const auto& [key, row] : leaving_) forget_request_id(key, row);
    leaving_.clear();
    if (retired_) {
      horizon_ = retired_->horizon;
      oldest_at_ = retired_->oldest_at;
      archive_empty_ = false;
      retired_.reset();
    }
  }
  void rollback() override {
    // The caches may hold writes that are now undone.
    sessions_.clear();
    chips_.clear();
    for (const auto& [key, row] : added_) forget_request_id(key, row);
    added_.clear();
    leaving_.clear();
    retired_.reset();
    if (!sqlite3_get_autocommit(db_)) stmt("ROLLBACK").run();
    write_lock_ = {};
  }

  std::optional<Account> account_by_email(std::string_view email_key) override {
    Use u(stmt("SELECT " ACCOUNT_COLUMNS " FROM accounts WHERE email_key = ?1"));
    u.s.bind(1, email_key);
    if (!u.s.step()) return std::nullopt;
    return read_account(u.s);
  }

  std::optional<Account> account_by_id(int64_t id) override {
    Use u(stmt("SELECT " ACCOUNT_COLUMNS " FROM accounts WHERE id = ?1"));
    u.s.bind(1, id);
    if (!u.s.step()) return std::nullopt;
    return read_account(u.s);
  }

  int64_t create_account(const Account& a, std::string_view email_key) override {
    Use u(stmt(
        "INSERT INTO accounts (email, email_key, username, password_hash, chips, star, avatar, "
        "gender, age, hands_played, hands_won, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, strftime('%s','now'))"));
    u.s.bind(1, a.email).bind(2, email_key).bind(3, a.username).bind(4, a.password_hash);
    u.s.bind(5, a.chips).bind(6, a.star).bind(7, a.avatar).bind(8, a.gender).bind(9, a.age);
    u.s.bind(10, a.hands_played).bind(11, a.hands_won);
    u.s.step();
    return sqlite3_last_insert_rowid(db_);
  }

  void update_profile(int64_t id, std::string_view username, int64_t age, int64_t avatar,
                      std::string_view gender) override {
    Use u(stmt(
        "UPDATE accounts SET username = ?2, age = ?3, avatar = ?4, gender = ?5 WHERE id = ?1"));
    u.s.bind(1, id).bind(2, username).bind(3, age).bind(4, avatar).bind(5, gender);
    u.s.step();
  }

  void set_password(int64_t id, std::string_view password_hash) override {
    Use u(stmt("UPDATE accounts SET password_hash = ?2 WHERE id = ?1"));
    u.s.bind(1, id).bind(2, password_hash);
    u.s.step();
  }

  void add_session(std::string_view token_hash, int64_t player_id, int64_t expires) override {
    Use u(stmt("INSERT INTO sessions (token_hash, player_id, expires_at) VALUES (?1, ?2, ?3)"));
    u.s.bind(1, token_hash).bind(2, player_id).bind(3, expires);
    u.s.step();
    if (sessions_.size() >= kCachedSessions) sessions_.clear();
    sessions_[std::string(token_hash)] = {player_id, expires};
  }

  bool touch_session(std::string_view token_hash, int64_t player_id, int64_t now,
                     int64_t new_expires) override {
    if (token_hash.empty()) return false;
    auto it = sessions_.find(std::string(token_hash));
    if (it == sessions_.end()) {
      Use u(stmt("SELECT player_id, expires_at FROM sessions WHERE token_hash = ?1"));
      u.s.bind(1, token_hash);
      if (!u.s.step()) return false;
      if (sessions_.size() >= kCachedSessions) sessions_.clear();
      it = sessions_.emplace(token_hash, CachedSession{u.s.integer(0), u.s.integer(1)}).first;
    }
    CachedSession& c = it->second;
    if (c.player != player_id || c.expires <= now) return false;
    // Expiries count whole seconds: a busy player's requests within one
    // second would all store the same value.
    if (c.expires != new_expires) {
      Use u(stmt("UPDATE sessions SET expires_at = ?2 WHERE token_hash = ?1"));
      u.s.bind(1, token_hash).bind(2, new_expires);
      u.s.step();
      c.expires = new_expires;
    }
    return true;
  }

  void drop_sessions(int64_t player_id) override {
    Use u(stmt("DELETE FROM sessions WHERE player_id = ?1"));
    u.s.bind(1, player_id);
    u.s.step();
    std::erase_if(sessions_, [player_id](const auto& e) { return e.second.player == player_id; });
  }

  void end_session(std::string_view token_hash, int64_t player_id) override {
    Use u(stmt("DELETE FROM sessions WHERE token_hash = ?1 AND player_id = ?2"));
    u.s.bind(1, token_hash).bind(2, player_id);
    u.s.step();
    auto it = sessions_.find(std::string(token_hash));
    if (it != sessions_.end() && it->second.player == player_id) sessions_.erase(it);
  }

  void add_reset_token(std::string_view token_hash, int64_t player_id, int64_t expires) override {
    Use u(stmt("INSERT INTO reset_tokens (token_hash, player_id, expires_at) VALUES (?1, ?2, ?3)"));
    u.s.bind(1, token_hash).bind(2, player_id).bind(3, expires);
    u.s.step();
  }

  std::optional<int64_t> take_reset_token(std::string_view token_hash, int64_t now) override {
    Use u(stmt("DELETE FROM reset_tokens WHERE token_hash = ?1 RETURNING player_id, expires_at"));
    u.s.bind(1, token_hash);
    if (!u.s.step()) return std::nullopt;
    int64_t player = u.s.integer(0);
    int64_t expires = u.s.integer(1);
    while (u.s.step()) {
    }
    if (expires <= now) return std::nullopt;
    return player;
  }

  void drop_reset_tokens(int64_t player_id) override {
    Use u(stmt("DELETE FROM reset_tokens WHERE player_id = ?1"));
    u.s.bind(1, player_id);
    u.s.step();
  }

  std::vector<ChangeResult> apply_changes(const std::vector<Change>& changes) override {
    std::vector<ChangeResult> out;
    out.reserve(changes.size());
    for (const Change& c : changes) out.push_back(apply_change(c));
    return out;
  }

  // A valid session implies the player exists (foreign key), so the player
  // is looked up only when the token is refused.
  ChangeResult apply_change(const Change& c) {
    const ChangeRequest& r = c.request;
    if (!touch_session(r.token_hash, r.player_id, r.now, r.session_expires))
      return refusal(r.player_id);
    const int kind = c.chips ? 0 : 1;
    if (!r.request_id.empty())
      if (auto first = recorded(r.player_id, kind, r.request_id))
        return retry_outcome(*first, c.chips, c.value);
    int64_t& balance = chips_of(r.player_id);
    ChangeResult result{Outcome::applied, Reason::none, {}};
    int64_t delta = 0;
    if (c.chips) {
      int64_t after = balance + c.value;
      // No game path pays more than the seat holds; a gain always counts.
      if (c.value < 0 && after < 0) {
        result = {Outcome::refused, Reason::insufficient_chips, {}};
      } else if (after > INT32_MAX) {
        result = {Outcome::refused, Reason::out_of_range, {}};
      } else {
        delta = c.value;
        Use u(stmt("UPDATE accounts SET chips = ?2 WHERE id = ?1"));
        u.s.bind(1, r.player_id).bind(2, after);
        u.s.step();
        balance = after;
        result.chips = after;
      }
    } else if (c.value == 1 || c.value == 2) {
      Use u(stmt(c.value == 1 ? "UPDATE accounts SET hands_played = hands_played + 1 WHERE id = ?1"
                              : "UPDATE accounts SET hands_won = hands_won + 1 WHERE id = ?1"));
      u.s.bind(1, r.player_id);
      u.s.step();
    } else {
      result.reason = Reason::bad_counter;
    }
    // Every chip change that moved the balance, and every outcome of a
    // request that may be retried.
    if (!r.request_id.empty() || (c.chips && result.outcome == Outcome::applied)) {
      Use u(
          stmt("INSERT INTO ledger (player_id, delta, balance_after, request_id, at, kind, asked, "
               "reason) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
      u.s.bind(1, r.player_id).bind(2, delta).bind(3, balance).bind(5, r.now).bind(6, kind);
      u.s.bind(7, c.value).bind(8, std::string_view(reason_text(result.reason)));
      if (r.request_id.empty())
        u.s.bind_null(4);
      else
        u.s.bind(4, r.request_id);
      u.s.step();
      if (!r.request_id.empty()) {
        uint64_t key = request_key(r.player_id, kind, r.request_id);
        int64_t row = sqlite3_last_insert_rowid(db_);
        ids_.emplace(key, row);
        added_.emplace_back(key, row);
        if (!oldest_at_) oldest_at_ = r.now;
      }
    }
    return result;
  }

  std::vector<LeaderEntry> leaderboard(int64_t min_hands, int64_t limit) override {
    Use u(stmt(
        "SELECT username, hands_played, hands_won FROM accounts WHERE hands_played >= ?1 "
        "AND hands_played > 0 "
        "ORDER BY CAST(hands_won AS REAL) / hands_played DESC, hands_won DESC, id ASC LIMIT ?2"));
    u.s.bind(1, min_hands).bind(2, limit);
    std::vector<LeaderEntry> out;
    while (u.s.step()) out.push_back({u.s.text(0), u.s.integer(1), u.s.integer(2)});
    return out;
  }

  void purge_expired(int64_t now) override {
    {
      Use u(stmt("DELETE FROM sessions WHERE expires_at <= ?1"));
      u.s.bind(1, now);
      u.s.step();
    }
    std::erase_if(sessions_, [now](const auto& e) { return e.second.expires <= now; });
    Use u(stmt("DELETE FROM reset_tokens WHERE expires_at <= ?1"));
    u.s.bind(1, now);
    u.s.step();
  }

 private:
  // A new database file is made readable by this user only; SQLite gives its
  // -wal and -shm files the same mode. Says which of folder and file failed.
  static void create_private(const std::string& path) {
    namespace fs = std::filesystem;
    if (path == ":memory:" || path.rfind("file:", 0) == 0) return;
    std::error_code ec;
    if (fs::exists(path, ec)) return;
    fs::path dir = fs::path(path).parent_path();
    if (dir.empty()) dir = ".";
    if (!fs::is_directory(dir, ec))
      throw std::runtime_error("the folder " + dir.string() + " of the database does not exist");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST)
      throw std::runtime_error("cannot create the database " + path + ": " + std::strerror(errno));
    if (fd >= 0) ::close(fd);
  }

  // The balance of a player known to exist, as stored.
  int64_t& chips_of(int64_t player_id) {
    auto it = chips_.find(player_id);
    if (it != chips_.end()) return it->second;
    Use u(stmt("SELECT chips FROM accounts WHERE id = ?1"));
    u.s.bind(1, player_id);
    if (!u.s.step()) throw std::runtime_error("player " + std::to_string(player_id) + " vanished");
    if (chips_.size() >= kCachedPlayers) chips_.clear();
    return chips_[player_id] = u.s.integer(0);
  }

  ChangeResult refusal(int64_t player_id) {
    Use u(stmt("SELECT 1 FROM accounts WHERE id = ?1"));
    u.s.bind(1, player_id);
    return {Outcome::refused, u.s.step() ? Reason::bad_token : Reason::unknown_player, {}};
  }

  // The first outcome of a RequestID for this player and operation: from
  // memory when the id is younger than the retention, else from the ids
  // retired to old_request_ids. Either way the ledger row answers.
  std::optional<RecordedOutcome> recorded(int64_t player_id, int kind,
                                          std::string_view request_id) {
    auto [from, to] = ids_.equal_range(request_key(player_id, kind, request_id));
    for (auto it = from; it != to; ++it)
      if (auto o = ledger_outcome(it->second, player_id, kind, request_id)) return o;
    if (archive_empty_) return std::nullopt;
    Use u(
        stmt("SELECT ledger_id FROM old_request_ids "
             "WHERE player_id = ?1 AND kind = ?2 AND request_id = ?3"));
    u.s.bind(1, player_id).bind(2, kind).bind(3, request_id);
    if (!u.s.step()) return std::nullopt;
    return ledger_outcome(u.s.integer(0), player_id, kind, request_id);
  }

  // The outcome kept in one ledger row, when the row is that request's (a
  // key shared by two ids is told apart here).
  std::optional<RecordedOutcome> ledger_outcome(int64_t row, int64_t player_id, int kind,
                                                std::string_view request_id) {
    Use u(
        stmt("SELECT player_id, kind, request_id, asked, reason, balance_after FROM ledger "
             "WHERE id = ?1"));
    u.s.bind(1, row);
    if (!u.s.step() || u.s.integer(0) != player_id || u.s.integer(1) != kind ||
        u.s.text(2) != request_id)
      return std::nullopt;
    RecordedOutcome o;
    if (!u.s.is_null(3)) o.asked = u.s.integer(3);
    o.reason = reason_of(u.s.text(4));
    o.balance_after = u.s.integer(5);
    return o;
  }

  // A keyed hash (SipHash), so that no client can choose ids that collide.
  uint64_t request_key(int64_t player_id, int kind, std::string_view request_id) const {
    std::string bytes(reinterpret_cast<const char*>(&player_id), sizeof player_id);
    bytes += static_cast<char>(kind);
    bytes += request_id;
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     id_key_);
    uint64_t key;
    std::memcpy(&key, out, sizeof key);
    return key;
  }

  void forget_request_id(uint64_t key, int64_t row) {
    auto [from, to] = ids_.equal_range(key);
    for (auto it = from; it != to; ++it)
      if (it->second == row) {
        ids_.erase(it);
        return;
      }
  }

  // At start: the ids of the ledger rows after the horizon, into memory.
  void load_request_ids() {
    {
      Use u(stmt("SELECT ledger_id FROM request_id_horizon"));
      horizon_ = u.s.step() ? u.s.integer(0) : 0;
    }
    {
      Use u(stmt("SELECT EXISTS (SELECT 1 FROM old_request_ids)"));
      archive_empty_ = !(u.s.step() && u.s.integer(0));
    }
    Use u(
        stmt("SELECT id, player_id, kind, request_id, at FROM ledger "
             "WHERE id > ?1 AND request_id IS NOT NULL ORDER BY id"));
    u.s.bind(1, horizon_);
    while (u.s.step()) {
      if (!oldest_at_) oldest_at_ = u.s.integer(4);
      ids_.emplace(request_key(u.s.integer(1), static_cast<int>(u.s.integer(2)), u.s.text(3)),
                   u.s.integer(0));
    }
  }

  // In each transaction, ids past the retention or beyond the memory bound
  // move to old_request_ids, oldest first, a few hundred at a time; they
  // leave memory once that commits.
  void retire_request_ids() {
    const int64_t now = std::time(nullptr);
    const int64_t cutoff = now - options_.request_id_seconds;
    size_t excess = ids_.size() > options_.request_ids_in_memory
                        ? ids_.size() - options_.request_ids_in_memory
                        : 0;
    if (excess == 0 && !(oldest_at_ && *oldest_at_ < cutoff)) return;
    constexpr size_t kAtOnce = 256;
    Retired next{horizon_, std::nullopt};
    {
      Use u(
          stmt("SELECT id, player_id, kind, request_id, at FROM ledger "
               "WHERE id > ?1 AND request_id IS NOT NULL ORDER BY id LIMIT ?2"));
      u.s.bind(1, horizon_).bind(2, static_cast<int64_t>(kAtOnce + 1));
      for (size_t n = 0; u.s.step(); ++n) {
        int64_t at = u.s.integer(4);
        if (n == kAtOnce || (n >= excess && at >= cutoff)) {
          next.oldest_at = at;
          break;
        }
        int64_t row = u.s.integer(0), player = u.s.integer(1);
        int kind = static_cast<int>(u.s.integer(2));
        std::string id = u.s.text(3);
        Use a(
            stmt("INSERT INTO old_request_ids (player_id, kind, request_id, ledger_id) "
                 "VALUES (?1, ?2, ?3, ?4) ON CONFLICT DO NOTHING"));
        a.s.bind(1, player).bind(2, kind).bind(3, id).bind(4, row);
        a.s.step();
        leaving_.emplace_back(request_key(player, kind, id), row);
        next.horizon = row;
      }
    }
    if (next.horizon == horizon_) return;
    Use u(stmt("UPDATE request_id_horizon SET ledger_id = ?1"));
    u.s.bind(1, next.horizon);
    u.s.step();
    retired_ = next;
  }

  // Keyed by the address of the SQL literal: each call site prepares once.
  Statement& stmt(const char* sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end())
      it = statements_.emplace(sql, std::make_unique<Statement>(db_, sql)).first;
    return *it->second;
  }

  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "unknown error";
      sqlite3_free(err);
      throw std::runtime_error(std::string("sqlite: ") + msg);
    }
  }

  void migrate() {
    exec(
        "CREATE TABLE IF NOT EXISTS schema_migrations (version BIGINT PRIMARY KEY, applied_at "
        "BIGINT NOT NULL)");
    int64_t current = 0;
    {
      Use u(stmt("SELECT COALESCE(MAX(version), 0) FROM schema_migrations"));
      if (u.s.step()) current = u.s.integer(0);
    }
    const auto migrations = schema_migrations(Dialect::sqlite);
    const int64_t count = static_cast<int64_t>(migrations.size());
    if (current > count) throw std::runtime_error("database schema is newer than this program");
    for (int64_t v = current + 1; v <= count; ++v) {
      exec("BEGIN IMMEDIATE");
      try {
        exec(migrations[v - 1].c_str());
        Use u(
            stmt("INSERT INTO schema_migrations (version, applied_at) VALUES (?1, "
                 "strftime('%s','now'))"));
        u.s.bind(1, v);
        u.s.step();
        exec("COMMIT");
      } catch (...) {
        rollback();
        throw;
      }
    }
  }

  // Sessions as stored, by token hash: every session write goes through this
  // connection, so a hit needs no lookup, and a renewal within the same
  // second no write. Emptied on rollback; a miss reads the table.
  struct CachedSession {
    int64_t player = 0;
    int64_t expires = 0;
  };
  static constexpr size_t kCachedSessions = 100000;
  std::unordered_map<std::string, CachedSession> sessions_;
  // Balances as stored; only apply_change() writes them. Emptied on rollback.
  static constexpr size_t kCachedPlayers = 100000;
  std::unordered_map<int64_t, int64_t> chips_;

  // RequestIDs of the ledger rows after the horizon, by keyed hash of
  // (player, operation, id): the ledger row ids (a key may, rarely, be two
  // ids'). About 50 bytes an id.
  RepositoryOptions options_;
  std::unordered_multimap<uint64_t, int64_t> ids_;
  unsigned char id_key_[crypto_shorthash_KEYBYTES];
  std::vector<std::pair<uint64_t, int64_t>> added_;    // in this transaction; undone by rollback
  std::vector<std::pair<uint64_t, int64_t>> leaving_;  // retired in it; dropped at commit
  int64_t horizon_ = 0;               // ledger rows up to here: ids in old_request_ids
  std::optional<int64_t> oldest_at_;  // time of the oldest id in memory
  bool archive_empty_ = true;         // no id retired yet: a miss needs no look-up
  struct Retired {
    int64_t horizon;
    std::optional<int64_t> oldest_at;
  };
  std::optional<Retired> retired_;  // this transaction's, applied at commit

  sqlite3* db_ = nullptr;
  std::mutex write_mu_;
  std::unique_lock<std::mutex> write_lock_;  // held from begin() to commit() or rollback()
  std::unique_ptr<Checkpointer> checkpointer_;
  std::string wal_path_;
  int wal_fd_ = -1;  // used by sync() only
  std::unordered_map<const char*, std::unique_ptr<Statement>> statements_;
};

}  // namespace

std::unique_ptr<Repository> open_sqlite_repository(const std::string& path,
                                                   const RepositoryOptions& options) {
  return std::make_unique<SqliteRepository>(path, options);
}

}  // namespace accounts
