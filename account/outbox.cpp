#include "account/outbox.h"

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

namespace account {

bool OutboxStore::has_pending(const std::string& player_id) const {
  const auto all = entries();
  return std::any_of(all.begin(), all.end(),
                     [&](const OutboxEntry& e) { return e.player_id == player_id; });
}

std::optional<OutboxEntry> OutboxStore::next_sendable() const {
  for (auto& e : entries())
    if (!e.held) return e;
  return std::nullopt;
}

std::string new_request_id() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

std::string request_id_for(std::string_view key) {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  unsigned char hash[16];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(key.data()),
                     key.size(), nullptr, 0);
  char hex[sizeof hash * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return hex;
}

// --- in memory ---

void MemoryOutboxStore::append(OutboxEntry& entry) {
  entry.seq = next_seq_++;
  entries_.push_back(entry);
}

bool MemoryOutboxStore::append_once(OutboxEntry& entry) {
  if (!once_.insert(entry.request_id).second) return false;
  append(entry);
  return true;
}

void MemoryOutboxStore::remove(const std::string& request_id) {
  std::erase_if(entries_, [&](const OutboxEntry& e) { return e.request_id == request_id; });
}

void MemoryOutboxStore::hold(const std::string& request_id) {
  for (auto& e : entries_)
    if (e.request_id == request_id) e.held = true;
}

void MemoryOutboxStore::renew_token(const std::string& player_id, const std::string& token) {
  for (auto& e : entries_)
    if (e.player_id == player_id) {
      e.token = token;
      e.held = false;
    }
}

// --- SQLite ---

namespace {
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) fail();
  }
  ~Stmt() { sqlite3_finalize(s_); }
  int changes() const { return sqlite3_changes(db_); }
  Stmt& text(int i, const std::string& v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  bool row() {
    const int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) fail();
    return false;
  }
  void run() {
    while (row()) {
    }
  }
  std::string col_text(int i) const {
    const auto* p = sqlite3_column_text(s_, i);
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(s_, i))
             : std::string();
  }
  int64_t col_int(int i) const { return sqlite3_column_int64(s_, i); }

 private:
  [[noreturn]] void fail() const {
    throw std::runtime_error(std::string("outbox: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
};
}  // namespace

SqliteOutboxStore::SqliteOutboxStore(sqlite3* db) : db_(db) {
  Stmt(db_,
       "CREATE TABLE IF NOT EXISTS outbox ("
       " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
       " request_id TEXT NOT NULL UNIQUE,"
       " method TEXT NOT NULL,"
       " player_id TEXT NOT NULL,"
       " token TEXT NOT NULL,"
       " field TEXT NOT NULL,"
       " value TEXT NOT NULL,"
       " held INTEGER NOT NULL DEFAULT 0)")
      .run();
  Stmt(db_, "CREATE TABLE IF NOT EXISTS outbox_once (request_id TEXT PRIMARY KEY)").run();
}

void SqliteOutboxStore::append(OutboxEntry& entry) {
  Stmt(db_,
       "INSERT INTO outbox (request_id, method, player_id, token, field, value, held)"
       " VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0)")
      .text(1, entry.request_id)
      .text(2, entry.method)
      .text(3, entry.player_id)
      .text(4, entry.token)
      .text(5, entry.field)
      .text(6, entry.value)
      .run();
  entry.seq = sqlite3_last_insert_rowid(db_);
  entry.held = false;
}

bool SqliteOutboxStore::append_once(OutboxEntry& entry) {
  // The id and the entry are committed together or not at all.
  Stmt(db_, "SAVEPOINT append_once").run();
  try {
    Stmt mark(db_, "INSERT OR IGNORE INTO outbox_once (request_id) VALUES (?1)");
    mark.text(1, entry.request_id).run();
    const bool fresh = mark.changes() == 1;
    if (fresh) append(entry);
    Stmt(db_, "RELEASE append_once").run();
    return fresh;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK TO append_once; RELEASE append_once", nullptr, nullptr, nullptr);
    throw;
  }
}

std::vector<OutboxEntry> SqliteOutboxStore::entries() const {
  Stmt st(db_,
          "SELECT seq, request_id, method, player_id, token, field, value, held FROM outbox ORDER "
          "BY seq");
  std::vector<OutboxEntry> out;
  while (st.row()) {
    out.push_back({st.col_int(0), st.col_text(1), st.col_text(2), st.col_text(3), st.col_text(4),
                   st.col_text(5), st.col_text(6), st.col_int(7) != 0});
  }
  return out;
}

void SqliteOutboxStore::remove(const std::string& request_id) {
  Stmt(db_, "DELETE FROM outbox WHERE request_id = ?1").text(1, request_id).run();
}

void SqliteOutboxStore::hold(const std::string& request_id) {
  Stmt(db_, "UPDATE outbox SET held = 1 WHERE request_id = ?1").text(1, request_id).run();
}

void SqliteOutboxStore::renew_token(const std::string& player_id, const std::string& token) {
  Stmt(db_, "UPDATE outbox SET token = ?2, held = 0 WHERE player_id = ?1")
      .text(1, player_id)
      .text(2, token)
      .run();
}

}  // namespace account
