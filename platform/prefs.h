// The device preference store: 32-bit numbers and texts by key, kept apart
// (a number key reads as the default when asked for a text, and the other way
// round), with a presence test and erase-all. The SQLite store makes every
// write durable before it returns.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

struct sqlite3;

namespace platform {

class PrefStore {
 public:
  virtual ~PrefStore() = default;
  virtual int32_t get_int(std::string_view key, int32_t fallback = 0) const = 0;
  virtual std::string get_string(std::string_view key, std::string_view fallback = {}) const = 0;
  virtual void set_int(std::string_view key, int32_t value) = 0;
  virtual void set_string(std::string_view key, std::string_view value) = 0;
  virtual bool has_key(std::string_view key) const = 0;
  virtual void delete_all() = 0;
  // Until the returned guard is dropped, this store's writes and whatever else
  // is written to its file meanwhile (the outbox) make one commit: a crash
  // keeps all of them or none. Nothing to group in a store without commits.
  virtual std::shared_ptr<void> group_writes() { return nullptr; }
};

class MemoryPrefStore final : public PrefStore {
 public:
  int32_t get_int(std::string_view key, int32_t fallback = 0) const override;
  std::string get_string(std::string_view key, std::string_view fallback = {}) const override;
  void set_int(std::string_view key, int32_t value) override;
  void set_string(std::string_view key, std::string_view value) override;
  bool has_key(std::string_view key) const override;
  void delete_all() override;

 private:
  std::map<std::string, std::variant<int32_t, std::string>, std::less<>> values_;
};

// One SQLite file in WAL mode with synchronous=FULL. Other parts of the client
// may keep tables of their own in the same file (database()); delete_all only
// erases the preference keys.
class SqlitePrefStore final : public PrefStore {
 public:
  // Throws std::runtime_error when the file cannot be opened or set up.
  explicit SqlitePrefStore(const std::string& path);
  ~SqlitePrefStore() override;

  int32_t get_int(std::string_view key, int32_t fallback = 0) const override;
  std::string get_string(std::string_view key, std::string_view fallback = {}) const override;
  void set_int(std::string_view key, int32_t value) override;
  void set_string(std::string_view key, std::string_view value) override;
  bool has_key(std::string_view key) const override;
  void delete_all() override;
  std::shared_ptr<void> group_writes() override;

  sqlite3* database() const { return db_; }
  const std::string& path() const { return path_; }

 private:
  void exec(const char* sql) const;
  std::string path_;
  sqlite3* db_ = nullptr;
};

// "$XDG_DATA_HOME/poker" or "~/.local/share/poker" (created when missing);
// the POKER_DATA_DIR environment variable overrides it.
std::string user_data_dir();

}  // namespace platform
