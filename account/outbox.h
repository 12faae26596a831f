// The durable outbox of chip changes and hand counters. Each entry is one
// change made on the device, with a unique request id that lets the service
// apply it exactly once however often it is sent. Entries survive restarts and
// sign-out; they leave only when the service has applied or refused them.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace account {

struct OutboxEntry {
  int64_t seq = 0;         // order of making
  std::string request_id;  // unique per change
  std::string method;      // "UpdateChips" or "UpdateGameCount"
  std::string player_id;
  std::string token;  // the player's session token when the change was made
  std::string field;  // "Chips" or "Counter"; empty: no further field
  std::string value;
  bool held = false;  // refused for its token: waits for the player's next token
};

class OutboxStore {
 public:
  virtual ~OutboxStore() = default;
  // Stores the entry and gives it the next seq. Throws std::runtime_error when it cannot.
  virtual void append(OutboxEntry& entry) = 0;
  // Stores the entry unless an entry with its request id was stored this way
  // before (delivered since or not); returns whether it stored it. The ids
  // are remembered for good, so a change made again after a crash is not.
  virtual bool append_once(OutboxEntry& entry) = 0;
  virtual std::vector<OutboxEntry> entries() const = 0;  // in seq order
  virtual void remove(const std::string& request_id) = 0;
  virtual void hold(const std::string& request_id) = 0;
  // Gives the player's entries a new token and releases those held for their old one.
  virtual void renew_token(const std::string& player_id, const std::string& token) = 0;

  // Whether any entry of the player is waiting, held ones included.
  bool has_pending(const std::string& player_id) const;
  // The oldest entry that can go out now.
  std::optional<OutboxEntry> next_sendable() const;
};

// 32 lowercase hex digits of fresh randomness.
std::string new_request_id();
// 32 lowercase hex digits derived from a caller's key (a store's transaction
// id): the same key always gives the same request id.
std::string request_id_for(std::string_view key);

class MemoryOutboxStore final : public OutboxStore {
 public:
  void append(OutboxEntry& entry) override;
  bool append_once(OutboxEntry& entry) override;
  std::vector<OutboxEntry> entries() const override { return entries_; }
  void remove(const std::string& request_id) override;
  void hold(const std::string& request_id) override;
  void renew_token(const std::string& player_id, const std::string& token) override;

 private:
  std::vector<OutboxEntry> entries_;
  std::set<std::string> once_;  // request ids stored with append_once
  int64_t next_seq_ = 1;
};

// A table "outbox" in an open SQLite database (the device store's file),
// beside the preference keys; every change is committed before it returns.
class SqliteOutboxStore final : public OutboxStore {
 public:
  // Throws std::runtime_error when the table cannot be made.
  explicit SqliteOutboxStore(sqlite3* db);
  void append(OutboxEntry& entry) override;
  bool append_once(OutboxEntry& entry) override;
  std::vector<OutboxEntry> entries() const override;
  void remove(const std::string& request_id) override;
  void hold(const std::string& request_id) override;
  void renew_token(const std::string& player_id, const std::string& token) override;

 private:
  sqlite3* db_;
};

}  // namespace account
