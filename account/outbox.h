// The durable outbox of chip changes, hand counters and sign-outs. Each entry
// is one change made on the device, with a unique request id that lets the
// service apply it exactly once however often it is sent. Entries survive
// restarts and sign-out; they leave only when the service has applied or
// refused them. The store also remembers, for this run, when each player's
// last chip change was recorded: the balance rule of the replies needs it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace account {

// Methods an entry carries. A sign-out queued behind a player's changes ends
// his old session only once they are through.
inline constexpr std::string_view kUpdateChips = "UpdateChips";
inline constexpr std::string_view kUpdateGameCount = "UpdateGameCount";
inline constexpr std::string_view kLogout = "Logout";

struct OutboxEntry {
  int64_t seq = 0;         // order of making
  std::string request_id;  // unique per change
  std::string method;      // kUpdateChips, kUpdateGameCount or kLogout
  std::string player_id;
  std::string token;  // the player's session token when the change was made
  std::string field;  // "Chips" or "Counter"; empty: no further field
  std::string value;
  bool held = false;  // refused for its token: waits for the player's next token
};

// The outbox's operations over a backing store. Every change goes through
// this object, so it keeps a copy of the entries and reads the backing store
// again only after a change (a waiting request asks every frame).
class OutboxStore {
 public:
  virtual ~OutboxStore() = default;

  // Stores the entry and gives it the next seq. Throws std::runtime_error when it cannot.
  void append(OutboxEntry& entry);
  // Stores the entry unless an entry with its request id was stored this way
  // before (delivered since or not); returns whether it stored it. The ids
  // are remembered for good, so a change made again after a crash is not.
  bool append_once(OutboxEntry& entry);
  std::vector<OutboxEntry> entries() const;  // in seq order
  void remove(const std::string& request_id);
  void hold(const std::string& request_id);
  // Gives the player's entries a new token and releases those held for their
  // old one. A queued sign-out keeps the token of the session it ends.
  void renew_token(const std::string& player_id, const std::string& token);

  // Whether any entry of the player is waiting, held ones included.
  bool has_pending(const std::string& player_id) const;
  // Whether an entry of the player can go out now (held ones cannot).
  bool has_sendable(const std::string& player_id) const;
  // The oldest entry that can go out now.
  std::optional<OutboxEntry> next_sendable() const;
  // The sum of the player's chip changes still waiting, held ones included.
  int64_t queued_chips(const std::string& player_id) const;

  // A point in this run's sequence of changes, and whether a chip change of
  // the player was recorded after it.
  int64_t mark() const { return last_seq_; }
  bool chips_recorded_since(const std::string& player_id, int64_t mark) const;

  // One sender at a time: the sender holds what this returns while it sends;
  // empty when another sender holds it.
  std::shared_ptr<void> claim_sender();
  bool sender_active() const { return !sender_.expired(); }

 protected:
  virtual void insert(OutboxEntry& entry) = 0;  // sets entry.seq
  // Inserts the entry and remembers its id in one step, unless the id was
  // remembered before; returns whether it inserted.
  virtual bool insert_once(OutboxEntry& entry) = 0;
  virtual std::vector<OutboxEntry> load() const = 0;
  virtual void erase(const std::string& request_id) = 0;
  virtual void set_held(const std::string& request_id) = 0;
  virtual void set_token(const std::string& player_id, const std::string& token) = 0;

 private:
  const std::vector<OutboxEntry>& cached() const;
  void note(const OutboxEntry& entry);

  mutable std::optional<std::vector<OutboxEntry>> cache_;  // empty: read again
  std::map<std::string, int64_t> chips_recorded_;          // player -> seq of his last chip change
  int64_t last_seq_ = 0;                                   // highest seq recorded in this run
  std::weak_ptr<void> sender_;
};

// 32 lowercase hex digits of fresh randomness.
std::string new_request_id();
// 32 lowercase hex digits derived from a caller's key (a store's transaction
// id): the same key always gives the same request id.
std::string request_id_for(std::string_view key);

class MemoryOutboxStore : public OutboxStore {
 protected:
  void insert(OutboxEntry& entry) override;
  bool insert_once(OutboxEntry& entry) override;
  std::vector<OutboxEntry> load() const override { return entries_; }
  void erase(const std::string& request_id) override;
  void set_held(const std::string& request_id) override;
  void set_token(const std::string& player_id, const std::string& token) override;

 private:
  std::vector<OutboxEntry> entries_;
  std::set<std::string> once_;  // request ids stored with insert_once
  int64_t next_seq_ = 1;
};

// A table "outbox" in an open SQLite database (the device store's file),
// beside the preference keys; every change is committed before it returns.
class SqliteOutboxStore final : public OutboxStore {
 public:
  // Throws std::runtime_error when the table cannot be made.
  explicit SqliteOutboxStore(sqlite3* db);

 protected:
  void insert(OutboxEntry& entry) override;
  bool insert_once(OutboxEntry& entry) override;
  std::vector<OutboxEntry> load() const override;
  void erase(const std::string& request_id) override;
  void set_held(const std::string& request_id) override;
  void set_token(const std::string& player_id, const std::string& token) override;

 private:
  sqlite3* db_;
};

}  // namespace account
