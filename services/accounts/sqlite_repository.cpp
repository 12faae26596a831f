// SQLite backend: one connection, used only by the writer thread, in WAL
// mode. A batch is acknowledged only after fdatasync of the WAL, as
// synchronous=FULL would do inside COMMIT; doing it in sync() instead lets the
// flush of one batch overlap the next batch (see Writer). Checkpoints keep
// synchronous=NORMAL's order: WAL flushed before it is copied, database
// flushed before the WAL is reused.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <unordered_map>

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

class SqliteRepository final : public Repository {
 public:
  explicit SqliteRepository(const std::string& path) {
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
      wal_path_ = sqlite3_filename_wal(sqlite3_db_filename(db_, "main"));
    } catch (...) {
      sqlite3_close(db_);
      throw;
    }
  }
  ~SqliteRepository() override {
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

  void begin() override { exec("BEGIN IMMEDIATE"); }
  void commit() override { exec("COMMIT"); }
  void rollback() override {
    // The caches may hold writes that are now undone.
    sessions_.clear();
    chips_.clear();
    if (!sqlite3_get_autocommit(db_)) exec("ROLLBACK");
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

  // The first outcome of a RequestID for this player and operation.
  std::optional<RecordedOutcome> recorded(int64_t player_id, int kind,
                                          std::string_view request_id) {
    Use u(
        stmt("SELECT asked, reason, balance_after FROM ledger "
             "WHERE player_id = ?1 AND kind = ?2 AND request_id = ?3"));
    u.s.bind(1, player_id).bind(2, kind).bind(3, request_id);
    if (!u.s.step()) return std::nullopt;
    RecordedOutcome o;
    if (!u.s.is_null(0)) o.asked = u.s.integer(0);
    o.reason = reason_of(u.s.text(1));
    o.balance_after = u.s.integer(2);
    return o;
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

  sqlite3* db_ = nullptr;
  std::string wal_path_;
  int wal_fd_ = -1;  // used by sync() only
  std::unordered_map<const char*, std::unique_ptr<Statement>> statements_;
};

}  // namespace

std::unique_ptr<Repository> open_sqlite_repository(const std::string& path) {
  return std::make_unique<SqliteRepository>(path);
}

}  // namespace accounts
