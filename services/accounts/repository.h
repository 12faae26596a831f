// Account storage behind one interface. Every call runs inside a transaction
// opened by begin() on the single writer thread (see writer.h); SQLite and
// PostgreSQL keep the same tables and apply the same numbered migrations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace accounts {

struct Account {
  int64_t id = 0;
  std::string email;
  std::string username;
  std::string password_hash;
  int64_t chips = 0;
  int64_t star = 0;
  int64_t avatar = 0;
  std::string gender;
  int64_t age = 0;
  int64_t hands_played = 0;
  int64_t hands_won = 0;
};

// What the client's chip and hand-counter replies report.
enum class Outcome { applied, already_applied, refused };
enum class Reason {
  none,
  bad_token,
  unknown_player,
  out_of_range,
  insufficient_chips,  // the balance would go below zero
  bad_counter,
  conflict
};
const char* outcome_text(Outcome o);
const char* reason_text(Reason r);  // "" for none
Reason reason_of(std::string_view text);

struct ChangeResult {
  Outcome outcome = Outcome::refused;
  Reason reason = Reason::none;
  std::optional<int64_t> chips;  // balance after, for chip changes that were (already) applied
};

// The first outcome of a RequestID, as its ledger row keeps it.
struct RecordedOutcome {
  std::optional<int64_t> asked;  // the Chips or Counter asked for; unknown for old rows
  Reason reason = Reason::none;  // none: applied
  int64_t balance_after = 0;
};
// The answer to a request whose RequestID was seen before for the same player
// and operation: the first outcome again (already_applied for one that was
// applied), or a conflict when it asks for something else.
ChangeResult retry_outcome(const RecordedOutcome& first, bool chips, int64_t asked);

// One authenticated change. token_hash empty means no token was sent;
// request_id empty means the device did not ask for exactly-once handling.
struct ChangeRequest {
  int64_t player_id = 0;
  std::string token_hash;
  std::string request_id;
  int64_t now = 0;              // unix seconds
  int64_t session_expires = 0;  // the renewed expiry when the token is good
};

// A chip change (value = signed delta) or a hand counter (value = Counter).
struct Change {
  ChangeRequest request;
  bool chips = true;
  int64_t value = 0;
};

struct LeaderEntry {
  std::string username;
  int64_t hands_played = 0;
  int64_t hands_won = 0;
};

class Repository {
 public:
  virtual ~Repository() = default;

  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;

  // True when commit() only orders a transaction and sync() makes every
  // committed one durable. sync() may run on another thread while the writer
  // thread runs the next transaction, so the flush overlaps the next batch.
  virtual bool syncs_separately() const { return false; }
  virtual void sync() {}

  // email_key is the lower-cased address; the stored email keeps the case given.
  virtual std::optional<Account> account_by_email(std::string_view email_key) = 0;
  virtual std::optional<Account> account_by_id(int64_t id) = 0;
  // Starting values come from the caller; returns the new id.
  virtual int64_t create_account(const Account& a, std::string_view email_key) = 0;
  virtual void update_profile(int64_t id, std::string_view username, int64_t age, int64_t avatar,
                              std::string_view gender) = 0;
  virtual void set_password(int64_t id, std::string_view password_hash) = 0;

  virtual void add_session(std::string_view token_hash, int64_t player_id, int64_t expires) = 0;
  // True (and the expiry moved to new_expires) when the token belongs to the
  // player and has not expired at now.
  virtual bool touch_session(std::string_view token_hash, int64_t player_id, int64_t now,
                             int64_t new_expires) = 0;
  virtual void drop_sessions(int64_t player_id) = 0;
  // Ends one session, when the token is the player's.
  virtual void end_session(std::string_view token_hash, int64_t player_id) = 0;

  virtual void add_reset_token(std::string_view token_hash, int64_t player_id, int64_t expires) = 0;
  // Consumes the token: the player it was issued to, or nothing when it is
  // unknown, used or expired.
  virtual std::optional<int64_t> take_reset_token(std::string_view token_hash, int64_t now) = 0;
  virtual void drop_reset_tokens(int64_t player_id) = 0;

  // Applies the changes in order. A chip change adds its delta to the balance
  // and records it in the ledger; a hand counter 1 counts a hand played, 2 a
  // hand won, anything else nothing. A request with a RequestID gets one
  // outcome per player and operation (kept in its ledger row, refusals for
  // the balance included; those of the token are not kept), and every retry
  // is answered with retry_outcome().
  virtual std::vector<ChangeResult> apply_changes(const std::vector<Change>& changes) = 0;

  // apply_changes() in a transaction of its own, committed on return (the
  // writer's usual batch). A backend may save round trips here.
  virtual std::vector<ChangeResult> apply_changes_committed(const std::vector<Change>& changes) {
    begin();
    std::vector<ChangeResult> r = apply_changes(changes);
    commit();
    return r;
  }

  // Players with at least min_hands played, best rate first, ties by hands won.
  virtual std::vector<LeaderEntry> leaderboard(int64_t min_hands, int64_t limit) = 0;

  // Drops expired sessions and reset tokens.
  virtual void purge_expired(int64_t now) = 0;
};

struct RepositoryOptions {
  // SQLite keeps each RequestID in memory this long, or until it holds this
  // many, whichever ends first; older ones are looked up in a table of their own.
  int64_t request_id_seconds = 7 * 86400;
  size_t request_ids_in_memory = 1000000;
};

// "sqlite:PATH" or "postgresql://..." (also "postgres://..."). Applies the
// migrations before returning. Throws std::runtime_error on failure.
std::unique_ptr<Repository> open_repository(const std::string& url,
                                            const RepositoryOptions& options = {});

}  // namespace accounts
