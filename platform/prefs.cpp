/*
 * Keeps preferences by key either in a map of variants or in a SQLite table, with one reading
 * rule: the stored type must match the getter, or the fallback is returned. A write replaces what
 * the key held, whatever its type. The SQLite store opens and configures one connection in its
 * constructor and closes it in its destructor, so guards from group_writes() must be dropped
 * before the store is.
 */
#include "platform/prefs.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace platform {

// --- in memory ---

int32_t MemoryPrefStore::get_int(std::string_view key, int32_t fallback) const {
  auto it = values_.find(key);
  if (it == values_.end() || !std::holds_alternative<int32_t>(it->second)) return fallback;
  return std::get<int32_t>(it->second);
}

std::string MemoryPrefStore::get_string(std::string_view key, std::string_view fallback) const {
  auto it = values_.find(key);
  if (it == values_.end() || !std::holds_alternative<std::string>(it->second)) return std::string(fallback);
  return std::get<std::string>(it->second);
}

void MemoryPrefStore::set_int(std::string_view key, int32_t value) { values_[std::string(key)] = value; }
void MemoryPrefStore::set_string(std::string_view key, std::string_view value) {
  values_[std::string(key)] = std::string(value);
}
bool MemoryPrefStore::has_key(std::string_view key) const { return values_.find(key) != values_.end(); }
void MemoryPrefStore::delete_all() { values_.clear(); }

// --- SQLite ---

namespace {
// Owns one prepared statement for the length of a call, so it is finalized even when check_done()
// throws.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("preference store: ") + sqlite3_errmsg(db));
  }
  ~Stmt() { sqlite3_finalize(s); }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the call. The
  // explicit length keeps embedded NULs and needs no terminator.
  void text(int i, std::string_view v) { sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
};

void check_done(sqlite3* db, int rc) {
  if (rc != SQLITE_DONE) throw std::runtime_error(std::string("preference store: ") + sqlite3_errmsg(db));
}
}  // namespace

SqlitePrefStore::SqlitePrefStore(const std::string& path) : path_(path) {
  std::error_code ec;
  const auto parent = std::filesystem::path(path).parent_path();
  // An error here is ignored because the open below then fails and reports it.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the message and must be closed.
    // The text is copied first, since closing frees it.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot open preference store " + path + ": " + msg);
  }
  // Set before the statements below so that they too wait up to 5 seconds for a lock held by
  // another connection.
  sqlite3_busy_timeout(db_, 5000);
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=FULL");
  // One row per key; kind 0 a number, 1 a text.
  exec("CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY, kind INTEGER NOT NULL, num INTEGER, txt TEXT)");
}

SqlitePrefStore::~SqlitePrefStore() { sqlite3_close(db_); }

void SqlitePrefStore::exec(const char* sql) const {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw std::runtime_error("preference store: " + msg);
  }
}

int32_t SqlitePrefStore::get_int(std::string_view key, int32_t fallback) const {
  Stmt st(db_, "SELECT num FROM prefs WHERE key = ?1 AND kind = 0");
  st.text(1, key);
  if (sqlite3_step(st.s) == SQLITE_ROW) return static_cast<int32_t>(sqlite3_column_int64(st.s, 0));
  return fallback;
}

std::string SqlitePrefStore::get_string(std::string_view key, std::string_view fallback) const {
  Stmt st(db_, "SELECT txt FROM prefs WHERE key = ?1 AND kind = 1");
  st.text(1, key);
  if (sqlite3_step(st.s) == SQLITE_ROW) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0));
    // A text bound from a null pointer is stored as NULL, so it reads back as empty text and not
    // as the fallback.
    return t ? std::string(t, sqlite3_column_bytes(st.s, 0)) : std::string();
  }
  return std::string(fallback);
}

void SqlitePrefStore::set_int(std::string_view key, int32_t value) {
  // The key is the primary key, so REPLACE drops the old row; a key that held a text becomes kind
  // 0 and get_string() no longer matches it.
  Stmt st(db_, "INSERT OR REPLACE INTO prefs (key, kind, num, txt) VALUES (?1, 0, ?2, NULL)");
  st.text(1, key);
  sqlite3_bind_int64(st.s, 2, value);
  check_done(db_, sqlite3_step(st.s));
}

void SqlitePrefStore::set_string(std::string_view key, std::string_view value) {
  Stmt st(db_, "INSERT OR REPLACE INTO prefs (key, kind, num, txt) VALUES (?1, 1, NULL, ?2)");
  st.text(1, key);
  st.text(2, value);
  check_done(db_, sqlite3_step(st.s));
}

bool SqlitePrefStore::has_key(std::string_view key) const {
  Stmt st(db_, "SELECT 1 FROM prefs WHERE key = ?1");
  st.text(1, key);
  return sqlite3_step(st.s) == SQLITE_ROW;
}

void SqlitePrefStore::delete_all() { exec("DELETE FROM prefs"); }

std::shared_ptr<void> SqlitePrefStore::group_writes() {
  // Outside a transaction a savepoint opens one, so later writes on this connection stay
  // uncommitted until the release.
  exec("SAVEPOINT group_writes");
  // A shared_ptr holding null still runs its deleter when the last copy goes, so callers must keep
  // the guard although it tests as false.
  return std::shared_ptr<void>(nullptr, [db = db_](void*) {
    // A failed release leaves the savepoint open. ROLLBACK TO undoes the writes but keeps the
    // savepoint, hence the second RELEASE; nothing is thrown from the deleter.
    if (sqlite3_exec(db, "RELEASE group_writes", nullptr, nullptr, nullptr) != SQLITE_OK)
      sqlite3_exec(db, "ROLLBACK TO group_writes; RELEASE group_writes", nullptr, nullptr, nullptr);
  });
}

std::string user_data_dir() {
  namespace fs = std::filesystem;
  fs::path dir;
  // A variable set to an empty text counts as unset. This one is used as it stands, while the
  // other choices get a "poker" folder appended.
  if (const char* d = std::getenv("POKER_DATA_DIR"); d && *d) {
    dir = d;
  } else if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) {
    dir = fs::path(x) / "poker";
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    dir = fs::path(h) / ".local" / "share" / "poker";
  } else {
    dir = fs::temp_directory_path() / "poker";
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir.string();
}

}  // namespace platform
