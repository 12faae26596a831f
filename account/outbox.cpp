/*
 * Queues account changes in order and picks the next one to send, with the same rules over a list
 * in memory or a SQLite table. The public calls that change entries drop the cached list and let
 * the store's virtual hooks do the work; the next read rebuilds the list with load(). Appending
 * also records the highest seq and the player's last chip change, which a caller compares with an
 * earlier mark() to tell whether a balance predates a local change. A held entry stays in the list
 * but is passed over until renew_token() releases it.
 */
#include "account/outbox.h"

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

#include "platform/json/json.h"
#include "platform/random.h"

namespace account {

void OutboxStore::append(OutboxEntry& entry) {
  // Dropped before the write, so a write that throws leaves no outdated copy behind.
  cache_.reset();
  insert(entry);
  note(entry);
}

// A repeated id returns before note(), so it does not count as a newer chip change.
bool OutboxStore::append_once(OutboxEntry& entry) {
  cache_.reset();
  if (!insert_once(entry)) return false;
  note(entry);
  return true;
}

void OutboxStore::note(const OutboxEntry& entry) {
  last_seq_ = std::max(last_seq_, entry.seq);
  if (entry.method == kUpdateChips) chips_recorded_[entry.player_id] = entry.seq;
}

// Returns a copy, which stays valid while the caller goes on to change the outbox.
std::vector<OutboxEntry> OutboxStore::entries() const {
  return cached();
}

void OutboxStore::remove(const std::string& request_id) {
  cache_.reset();
  erase(request_id);
}

void OutboxStore::hold(const std::string& request_id) {
  cache_.reset();
  set_held(request_id);
}

void OutboxStore::renew_token(const std::string& player_id, const std::string& token) {
  cache_.reset();
  set_token(player_id, token);
}

// The reference holds until the next change resets the cache.
const std::vector<OutboxEntry>& OutboxStore::cached() const {
  if (!cache_) cache_ = load();
  return *cache_;
}

bool OutboxStore::has_pending(const std::string& player_id) const {
  const auto& all = cached();
  return std::any_of(all.begin(), all.end(),
                     [&](const OutboxEntry& e) { return e.player_id == player_id; });
}

bool OutboxStore::has_sendable(const std::string& player_id) const {
  const auto& all = cached();
  return std::any_of(all.begin(), all.end(),
                     [&](const OutboxEntry& e) { return e.player_id == player_id && !e.held; });
}

// Relies on load() giving seq order. A held entry is passed over, so it does not block those
// behind it.
std::optional<OutboxEntry> OutboxStore::next_sendable() const {
  for (const auto& e : cached())
    if (!e.held) return e;
  return std::nullopt;
}

int64_t OutboxStore::queued_chips(const std::string& player_id) const {
  int64_t sum = 0;
  for (const auto& e : cached()) {
    if (e.player_id != player_id || e.method != kUpdateChips) continue;
    // Text that is no 32-bit integer adds nothing. Changes of -50 and 7 give -43.
    if (auto v = platform::to_int32(e.value)) sum += *v;
  }
  return sum;
}

bool OutboxStore::chips_recorded_since(const std::string& player_id, int64_t mark) const {
  const auto it = chips_recorded_.find(player_id);
  // Strictly after the mark: with mark 4, a change with seq 5 counts and one with seq 4 does not.
  return it != chips_recorded_.end() && it->second > mark;
}

std::shared_ptr<void> OutboxStore::claim_sender() {
  if (sender_active()) return nullptr;
  // The int has no meaning; its lifetime is the claim. sender_ is weak, so dropping the returned
  // pointer frees the place, even when the sender is destroyed midway.
  auto claim = std::make_shared<int>(0);
  sender_ = claim;
  return claim;
}

std::string new_request_id() {
  return platform::random_hex(16);
}

std::string request_id_for(std::string_view key) {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  unsigned char hash[16];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(key.data()),
                     key.size(), nullptr, 0);
  // Two digits per byte and the closing zero: 33 characters.
  char hex[sizeof hash * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return hex;
}

// --- in memory ---

void MemoryOutboxStore::insert(OutboxEntry& entry) {
  entry.seq = next_seq_++;
  entries_.push_back(entry);
}

bool MemoryOutboxStore::insert_once(OutboxEntry& entry) {
  // once_ keeps the id after erase(), so a delivered entry is still refused.
  if (!once_.insert(entry.request_id).second) return false;
  insert(entry);
  return true;
}

void MemoryOutboxStore::erase(const std::string& request_id) {
  std::erase_if(entries_, [&](const OutboxEntry& e) { return e.request_id == request_id; });
}

void MemoryOutboxStore::set_held(const std::string& request_id) {
  for (auto& e : entries_)
    if (e.request_id == request_id) e.held = true;
}

void MemoryOutboxStore::set_token(const std::string& player_id, const std::string& token) {
  for (auto& e : entries_)
    if (e.player_id == player_id && e.method != kLogout) {
      e.token = token;
      e.held = false;
    }
}

// --- SQLite ---

namespace {
class Stmt {
 public:
  // When preparing fails the destructor does not run, but SQLite leaves the statement null, so
  // nothing leaks.
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) fail();
  }
  ~Stmt() { sqlite3_finalize(s_); }
  int changes() const { return sqlite3_changes(db_); }
  Stmt& text(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so temporaries may be bound. Parameters count
    // from 1, columns from 0.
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
    // The byte count is read after the text, because fetching the text may convert the column.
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
  // AUTOINCREMENT never gives a seq twice, even once the table is empty. With reused numbers a new
  // change could get seq 1, below an earlier mark of 5, and pass for an old one.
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

void SqliteOutboxStore::insert(OutboxEntry& entry) {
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
  // seq is the table's rowid, so the last inserted rowid is the entry's seq.
  entry.seq = sqlite3_last_insert_rowid(db_);
  entry.held = false;
}

bool SqliteOutboxStore::insert_once(OutboxEntry& entry) {
  // The id and the entry are committed together or not at all.
  Stmt(db_, "SAVEPOINT insert_once").run();
  try {
    Stmt mark(db_, "INSERT OR IGNORE INTO outbox_once (request_id) VALUES (?1)");
    mark.text(1, entry.request_id).run();
    // OR IGNORE turns a known id into zero changes instead of an error. The count is read before
    // insert() overwrites it.
    const bool fresh = mark.changes() == 1;
    if (fresh) insert(entry);
    Stmt(db_, "RELEASE insert_once").run();
    return fresh;
  } catch (...) {
    // ROLLBACK TO undoes the work but keeps the savepoint open, hence the RELEASE. sqlite3_exec
    // does not throw, so the first error is the one passed on.
    sqlite3_exec(db_, "ROLLBACK TO insert_once; RELEASE insert_once", nullptr, nullptr, nullptr);
    throw;
  }
}

std::vector<OutboxEntry> SqliteOutboxStore::load() const {
  Stmt st(db_,
          "SELECT seq, request_id, method, player_id, token, field, value, held FROM outbox ORDER "
          "BY seq");
  std::vector<OutboxEntry> out;
  while (st.row()) {
    // The columns are selected in the order of OutboxEntry's fields, which this initializer
    // depends on.
    out.push_back({st.col_int(0), st.col_text(1), st.col_text(2), st.col_text(3), st.col_text(4),
                   st.col_text(5), st.col_text(6), st.col_int(7) != 0});
  }
  return out;
}

void SqliteOutboxStore::erase(const std::string& request_id) {
  Stmt(db_, "DELETE FROM outbox WHERE request_id = ?1").text(1, request_id).run();
}

void SqliteOutboxStore::set_held(const std::string& request_id) {
  Stmt(db_, "UPDATE outbox SET held = 1 WHERE request_id = ?1").text(1, request_id).run();
}

void SqliteOutboxStore::set_token(const std::string& player_id, const std::string& token) {
  // A queued sign-out is left out of both updates: its token and its held mark stay as they are.
  Stmt(db_, "UPDATE outbox SET token = ?2, held = 0 WHERE player_id = ?1 AND method <> ?3")
      .text(1, player_id)
      .text(2, token)
      .text(3, std::string(kLogout))
      .run();
}

}  // namespace account
