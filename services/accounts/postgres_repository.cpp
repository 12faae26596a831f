// PostgreSQL backend through libpq: one connection, used only by the writer
// thread. The chip changes and hand counters of a batch run as one set-based
// statement (one per run of distinct players), so a batch costs a round trip
// or two plus BEGIN and COMMIT.
#include <libpq-fe.h>

#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "services/accounts/repository_backends.h"
#include "services/accounts/schema.h"

namespace accounts {
namespace {

// read_account() picks these up by position, so a column added, dropped or moved here needs the
// same change there.
constexpr const char* kAccountColumns =
    "id, email, username, password_hash, chips, star, avatar, gender, age, hands_played, "
    "hands_won";

// A bound parameter: text, or SQL NULL.
struct Param {
  // The constructors convert implicitly, so a caller can hand run() a braced list such as {id,
  // username}. Numbers travel as decimal text.
  Param(std::string_view v) : value(v), null(false) {}
  Param(const char* v) : value(v), null(false) {}
  Param(const std::string& v) : value(v), null(false) {}
  Param(int64_t v) : value(std::to_string(v)), null(false) {}
  static Param none() {
    Param p("");
    p.null = true;
    return p;
  }
  static Param optional(std::string_view v) { return v.empty() ? none() : Param(v); }
  std::string value;
  bool null;
};

// The text form of an array parameter: {1,2} or {"a",NULL}.
class ArrayText {
 public:
  void add(int64_t v) { sep() += std::to_string(v); }
  // Empty text goes in as NULL.
  void add_text(std::string_view v) {
    std::string& s = sep();
    // Without quotes NULL is the SQL null. A text that happens to spell NULL is quoted below and
    // stays text.
    if (v.empty()) {
      s += "NULL";
      return;
    }
    s += '"';
    for (char c : v) {
      // A bare quote would end the element and a bare backslash would swallow the next character,
      // so each gets a backslash in front.
      if (c == '"' || c == '\\') s += '\\';
      s += c;
    }
    s += '"';
  }
  std::string done() { return text_ + "}"; }

 private:
  // A length above 1 means that something already follows the opening brace, so a comma is due.
  // Adding 1 and 2 gives {1 and then {1,2 until done() closes it.
  std::string& sep() {
    text_ += text_.size() > 1 ? "," : "";
    return text_;
  }
  std::string text_ = "{";
};

// Owns one PGresult and clears it once: copying is off, and a move leaves the source null, on
// which PQclear() does nothing.
class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  PGresult* get() const { return r_; }
  int rows() const { return PQntuples(r_); }
  bool is_null(int row, int col) const { return PQgetisnull(r_, row, col); }
  std::string text(int row, int col) const {
    return std::string(PQgetvalue(r_, row, col), PQgetlength(r_, row, col));
  }
  // A NULL cell reads as empty text, on which std::stoll throws, so ask is_null() first where a
  // column can be NULL.
  int64_t integer(int row, int col) const { return std::stoll(text(row, col)); }
  // libpq gives the count as text, empty for commands that have none, which counts as 0 here.
  int affected() const {
    const char* n = PQcmdTuples(r_);
    return n && *n ? std::atoi(n) : 0;
  }

 private:
  PGresult* r_;
};

// Reads row 0 without looking at the number of rows, so callers rule out an empty result first.
Account read_account(const Result& r) {
  Account a;
  a.id = r.integer(0, 0);
  a.email = r.text(0, 1);
  a.username = r.text(0, 2);
  a.password_hash = r.text(0, 3);
  a.chips = r.integer(0, 4);
  a.star = r.integer(0, 5);
  a.avatar = r.integer(0, 6);
  a.gender = r.text(0, 7);
  a.age = r.integer(0, 8);
  a.hands_played = r.integer(0, 9);
  a.hands_won = r.integer(0, 10);
  return a;
}

// Takes the first column of kApplyDistinct. Text other than the two names counts as refused, so an
// unexpected value cannot pass for an applied change.
Outcome outcome_of(const std::string& s) {
  if (s == "applied") return Outcome::applied;
  if (s == "already_applied") return Outcome::already_applied;
  return Outcome::refused;
}

// The rules of SqliteRepository::apply_change() for changes of distinct
// players (all reads see the state before the statement), with the same
// outcomes: see Repository::apply_changes.
constexpr const char* kApplyDistinct = R"sql(
WITH i AS (
  SELECT * FROM unnest($1::BIGINT[], $2::TEXT[], $3::TEXT[], $4::BIGINT[], $5::BIGINT[],
                       $6::INT[], $7::BIGINT[])
         WITH ORDINALITY AS t(player, token, request, now, expires, kind, value, ord)
), seen AS (
  -- Point lookups by key, as scalar subqueries and a lateral join: the
  -- planner cannot turn them into a scan and hash of a whole table.
  SELECT i.*,
         (SELECT a.chips FROM accounts a WHERE a.id = i.player) AS balance,
         (SELECT 1 FROM sessions s WHERE s.token_hash = i.token AND s.player_id = i.player
             AND s.expires_at > i.now LIMIT 1) IS NULL AS bad_token,
         p.found IS NOT NULL AS repeated, p.asked AS p_asked, p.reason AS p_reason,
         p.balance_after AS p_balance
    FROM i LEFT JOIN LATERAL (
      SELECT TRUE AS found, l.asked, l.reason, l.balance_after FROM ledger l
       WHERE l.player_id = i.player AND l.kind = i.kind AND l.request_id = i.request
       LIMIT 1) p ON TRUE
), d AS (
  SELECT seen.*,
         CASE WHEN balance IS NULL THEN 'unknown_player'
              WHEN bad_token THEN 'bad_token'
              WHEN repeated AND p_asked IS NOT NULL AND p_asked <> value THEN 'conflict'
              WHEN repeated THEN 'repeat'
              WHEN kind = 0 AND value < 0 AND balance + value < 0 THEN 'insufficient_chips'
              WHEN kind = 0 AND balance + value > 2147483647 THEN 'out_of_range'
              WHEN kind = 1 AND value NOT IN (1, 2) THEN 'bad_counter'
              ELSE 'apply' END AS verdict
    FROM seen
), renew AS (
  UPDATE sessions s SET expires_at = d.expires FROM d
   WHERE d.verdict NOT IN ('unknown_player', 'bad_token') AND s.token_hash = d.token
), upd AS (
  UPDATE accounts a
     SET chips = a.chips + CASE WHEN d.kind = 0 THEN d.value ELSE 0 END,
         hands_played = a.hands_played + CASE WHEN d.kind = 1 AND d.value = 1 THEN 1 ELSE 0 END,
         hands_won = a.hands_won + CASE WHEN d.kind = 1 AND d.value = 2 THEN 1 ELSE 0 END
    FROM d WHERE d.verdict = 'apply' AND a.id = d.player
), led AS (
  INSERT INTO ledger (player_id, delta, balance_after, request_id, at, kind, asked, reason)
  SELECT player, CASE WHEN verdict = 'apply' AND kind = 0 THEN value ELSE 0 END,
         balance + CASE WHEN verdict = 'apply' AND kind = 0 THEN value ELSE 0 END,
         request, now, kind, value, CASE WHEN verdict = 'apply' THEN '' ELSE verdict END
    FROM d
   WHERE (verdict = 'apply' AND kind = 0)
      OR (request IS NOT NULL
          AND verdict IN ('apply', 'out_of_range', 'insufficient_chips', 'bad_counter'))
)
SELECT CASE WHEN verdict IN ('apply', 'bad_counter') THEN 'applied'
            WHEN verdict = 'repeat' AND p_reason IN ('', 'bad_counter') THEN 'already_applied'
            ELSE 'refused' END,
       CASE WHEN verdict = 'apply' THEN '' WHEN verdict = 'repeat' THEN p_reason ELSE verdict END,
       CASE WHEN kind <> 0 THEN NULL
            WHEN verdict = 'apply' THEN balance + value
            WHEN verdict = 'repeat' AND p_reason = '' THEN p_balance END
  FROM d ORDER BY ord
)sql";

class PostgresRepository final : public Repository {
 public:
  explicit PostgresRepository(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
    // A failed attempt still returns a connection object that has to be finished. The message
    // lives inside it and is therefore copied first.
    if (PQstatus(conn_) != CONNECTION_OK) {
      std::string msg = PQerrorMessage(conn_);
      PQfinish(conn_);
      throw std::runtime_error("cannot connect to PostgreSQL: " + msg);
    }
    // The destructor does not run for an object whose constructor throws, so the connection is
    // closed by hand here.
    try {
      exec("SET client_min_messages = warning");
      exec("SET synchronous_commit = on");
      // Batches differ only in their arrays: plan each statement once.
      exec("SET plan_cache_mode = force_generic_plan");
      // Every statement here is a lookup by key: nested loops over the
      // indexes beat hashing small tables that hot updates keep bloating.
      exec("SET enable_hashjoin = off");
      exec("SET enable_mergejoin = off");
      migrate();
    } catch (...) {
      PQfinish(conn_);
      throw;
    }
  }
  ~PostgresRepository() override { PQfinish(conn_); }

  void begin() override { exec("BEGIN"); }
  void commit() override { exec("COMMIT"); }
  void rollback() override {
    // With no transaction open there is nothing to undo, for instance when BEGIN itself failed or
    // fail() has opened a new connection.
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) exec("ROLLBACK");
  }

  std::optional<Account> account_by_email(std::string_view email_key) override {
    Result r = run(std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE email_key = $1",
                   {email_key});
    if (r.rows() == 0) return std::nullopt;
    return read_account(r);
  }

  std::optional<Account> account_by_id(int64_t id) override {
    Result r = run(std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE id = $1", {id});
    if (r.rows() == 0) return std::nullopt;
    return read_account(r);
  }

  int64_t create_account(const Account& a, std::string_view email_key) override {
    Result r =
        run("INSERT INTO accounts (email, email_key, username, password_hash, chips, star, avatar, "
            "gender, age, hands_played, hands_won, created_at) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, "
            "CAST(EXTRACT(EPOCH FROM now()) AS BIGINT)) RETURNING id",
            {a.email, email_key, a.username, a.password_hash, a.chips, a.star, a.avatar, a.gender,
             a.age, a.hands_played, a.hands_won});
    // Row 0 exists whenever this line is reached: a refused INSERT has already made run() throw.
    return r.integer(0, 0);
  }

  void update_profile(int64_t id, std::string_view username, int64_t age, int64_t avatar,
                      std::string_view gender) override {
    run("UPDATE accounts SET username = $2, age = $3, avatar = $4, gender = $5 WHERE id = $1",
        {id, username, age, avatar, gender});
  }

  void set_password(int64_t id, std::string_view password_hash) override {
    run("UPDATE accounts SET password_hash = $2 WHERE id = $1", {id, password_hash});
  }

  void add_session(std::string_view token_hash, int64_t player_id, int64_t expires) override {
    run("INSERT INTO sessions (token_hash, player_id, expires_at) VALUES ($1, $2, $3)",
        {token_hash, player_id, expires});
  }

  bool touch_session(std::string_view token_hash, int64_t player_id, int64_t now,
                     int64_t new_expires) override {
    if (token_hash.empty()) return false;
    // Check and renewal are one statement, so the session cannot expire or be deleted between
    // them. A wrong player, an unknown token or a session ending exactly at now matches no row and
    // gives false.
    Result r =
        run("UPDATE sessions SET expires_at = $4 "
            "WHERE token_hash = $1 AND player_id = $2 AND expires_at > $3",
            {token_hash, player_id, now, new_expires});
    return r.affected() == 1;
  }

  void drop_sessions(int64_t player_id) override {
    run("DELETE FROM sessions WHERE player_id = $1", {player_id});
  }

  void end_session(std::string_view token_hash, int64_t player_id) override {
    run("DELETE FROM sessions WHERE token_hash = $1 AND player_id = $2", {token_hash, player_id});
  }

  void add_reset_token(std::string_view token_hash, int64_t player_id, int64_t expires) override {
    run("INSERT INTO reset_tokens (token_hash, player_id, expires_at) VALUES ($1, $2, $3)",
        {token_hash, player_id, expires});
  }

  std::optional<int64_t> take_reset_token(std::string_view token_hash, int64_t now) override {
    // Deleting and reading in one statement makes a token usable once: of two callers, only one
    // gets the row back.
    Result r = run("DELETE FROM reset_tokens WHERE token_hash = $1 RETURNING player_id, expires_at",
                   {token_hash});
    // An expired token has been deleted as well by now; it merely yields no player.
    if (r.rows() == 0 || r.integer(0, 1) <= now) return std::nullopt;
    return r.integer(0, 0);
  }

  void drop_reset_tokens(int64_t player_id) override {
    run("DELETE FROM reset_tokens WHERE player_id = $1", {player_id});
  }

  // One statement per run of changes of distinct players, in order, so that
  // two changes of one player see each other; usually the whole batch.
  std::vector<ChangeResult> apply_changes(const std::vector<Change>& changes) override {
    std::vector<ChangeResult> out;
    out.reserve(changes.size());
    for (size_t from = 0; from < changes.size();) {
      // The set starts empty for each run, so the first insert succeeds and every run holds at
      // least one change. Players 7, 8, 7 give the runs [0, 2) and [2, 3), and the second change
      // of player 7 sees the balance left by the first.
      std::set<int64_t> players;
      size_t to = from;
      while (to < changes.size() && players.insert(changes[to].request.player_id).second) ++to;
      apply_distinct(changes, from, to, out);
      from = to;
    }
    return out;
  }

  std::vector<LeaderEntry> leaderboard(int64_t min_hands, int64_t limit) override {
    // The test for more than 0 hands prevents a division by zero when min_hands is 0. The cast
    // keeps the fraction, as 3 wins in 10 hands would otherwise rank as 0. On equal ratios more
    // wins come first, so 50 of 100 beats 5 of 10, and then the lower id.
    Result r = run(
        "SELECT username, hands_played, hands_won FROM accounts "
        "WHERE hands_played >= $1 AND hands_played > 0 "
        "ORDER BY CAST(hands_won AS DOUBLE PRECISION) / hands_played DESC, hands_won DESC, id ASC "
        "LIMIT $2",
        {min_hands, limit});
    std::vector<LeaderEntry> out;
    for (int i = 0; i < r.rows(); ++i)
      out.push_back({r.text(i, 0), r.integer(i, 1), r.integer(i, 2)});
    return out;
  }

  void purge_expired(int64_t now) override {
    // The exact opposite of the test in touch_session(): what is deleted here could no longer be
    // renewed there.
    run("DELETE FROM sessions WHERE expires_at <= $1", {now});
    run("DELETE FROM reset_tokens WHERE expires_at <= $1", {now});
  }

 private:
  // Prepares each distinct statement once per connection, then executes it
  // with bound text parameters.
  Result run(const std::string& sql, const std::vector<Param>& params) {
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
      // Names count up with the map: s0, s1 and so on. They stay unique because entries are never
      // removed singly, only all together in fail().
      std::string name = "s" + std::to_string(prepared_.size());
      Result p(
          PQprepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(params.size()), nullptr));
      // Comes before the map entry, so a statement that failed to prepare is not remembered and is
      // tried again next time.
      check(p, PGRES_COMMAND_OK);
      it = prepared_.emplace(sql, name).first;
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    // These pointers lead into params, which outlives the call below. A null pointer is how libpq
    // is told of SQL NULL.
    for (const Param& p : params) values.push_back(p.null ? nullptr : p.value.c_str());
    Result r(PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(values.size()),
                            values.data(), nullptr, nullptr, 0));
    ExecStatusType st = PQresultStatus(r.get());
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) fail();
    return r;
  }

  void exec(const char* sql) {
    // PQexec() without parameters accepts several statements in one string, which a prepared
    // statement does not.
    Result r(PQexec(conn_, sql));
    check(r, PGRES_COMMAND_OK);
  }

  void check(const Result& r, ExecStatusType want) {
    ExecStatusType st = PQresultStatus(r.get());
    // Rows are accepted too, because exec() also runs SELECTs such as those for the advisory lock.
    if (st != want && st != PGRES_TUPLES_OK) fail();
  }

  // One run of distinct players is one statement, which PostgreSQL commits by
  // itself: no BEGIN and COMMIT round trips.
  std::vector<ChangeResult> apply_changes_committed(const std::vector<Change>& changes) override {
    // A player who appears twice would need a second statement, and the two would no longer commit
    // as one. Such a batch goes to the base class before anything has been sent.
    std::set<int64_t> players;
    for (const Change& c : changes)
      if (!players.insert(c.request.player_id).second)
        return Repository::apply_changes_committed(changes);
    std::vector<ChangeResult> out;
    out.reserve(changes.size());
    apply_distinct(changes, 0, changes.size(), out);
    return out;
  }

  // The players in [from, to) must be distinct. Each change is judged by the balance before the
  // statement, so with 100 chips two changes of -60 for one player would both pass the check.
  void apply_distinct(const std::vector<Change>& changes, size_t from, size_t to,
                      std::vector<ChangeResult>& out) {
    // Element k of each array describes the same change. unnest() fills shorter arrays up with
    // NULL, so every pass of the loop has to add to all seven.
    ArrayText player, token, request, now, expires, kind, value;
    for (size_t k = from; k < to; ++k) {
      const Change& c = changes[k];
      player.add(c.request.player_id);
      // An empty token becomes NULL, equals no stored hash and so ends as bad_token, provided the
      // player exists.
      token.add_text(c.request.token_hash);
      // An empty request id becomes NULL and matches no ledger row, so such a change is never
      // taken for a repeat.
      request.add_text(c.request.request_id);
      now.add(c.request.now);
      expires.add(c.request.session_expires);
      // Kind 0 is an amount of chips to add. For kind 1 the value selects a counter: 1 raises
      // hands_played and 2 raises hands_won.
      kind.add(c.chips ? 0 : 1);
      value.add(c.value);
    }
    Result r = run(kApplyDistinct, {player.done(), token.done(), request.done(), now.done(),
                                    expires.done(), kind.done(), value.done()});
    // Results are matched to changes by position alone, which works only with exactly one row per
    // change.
    if (static_cast<size_t>(r.rows()) != to - from)
      throw std::runtime_error("apply_changes lost rows");
    for (int i = 0; i < r.rows(); ++i) {
      ChangeResult c{outcome_of(r.text(i, 0)), reason_of(r.text(i, 1)), {}};
      // Chips stay unset for counters and refusals. An applied change of -30 on a balance of 100
      // reports 70, while its repeat reports the balance kept in the ledger, even if the player's
      // chips have moved since.
      if (!r.is_null(i, 2)) c.chips = r.integer(i, 2);
      out.push_back(c);
    }
  }

  [[noreturn]] void fail() {
    // Copied before PQreset(), which overwrites the connection's error text.
    std::string msg = PQerrorMessage(conn_);
    if (PQstatus(conn_) == CONNECTION_BAD) {
      // The next batch finds a fresh connection; prepared names start over.
      PQreset(conn_);
      prepared_.clear();
    }
    throw std::runtime_error("postgresql: " + msg);
  }

  void migrate() {
    // One migrating process at a time: the advisory lock serialises starts
    // of several services against the same database.
    exec("SELECT pg_advisory_lock(7349201)");
    // The lock belongs to the session, not to a transaction, so it outlasts each COMMIT and
    // ROLLBACK below and has to be released on both ways out.
    try {
      exec(
          "CREATE TABLE IF NOT EXISTS schema_migrations (version BIGINT PRIMARY KEY, applied_at "
          "BIGINT NOT NULL)");
      // An empty table has no maximum; COALESCE turns that NULL into 0, so a new database gets
      // every migration.
      Result cur = run("SELECT COALESCE(MAX(version), 0) FROM schema_migrations", {});
      int64_t current = cur.integer(0, 0);
      const auto migrations = schema_migrations(Dialect::postgresql);
      const int64_t count = static_cast<int64_t>(migrations.size());
      if (current > count) throw std::runtime_error("database schema is newer than this program");
      // Versions start at 1 and the vector at 0. With version 2 in place and 4 migrations known,
      // entries 2 and 3 run as versions 3 and 4. Reordering or removing entries would therefore
      // shift the meaning of versions already recorded.
      for (int64_t v = current + 1; v <= count; ++v) {
        // The schema change and its version row commit together, so a migration that fails midway
        // leaves neither behind and runs again at the next start.
        exec("BEGIN");
        try {
          exec(migrations[v - 1].c_str());
          run("INSERT INTO schema_migrations (version, applied_at) "
              "VALUES ($1, CAST(EXTRACT(EPOCH FROM now()) AS BIGINT))",
              {v});
          exec("COMMIT");
        } catch (...) {
          // Has to come before the unlock in the outer handler, since PostgreSQL refuses further
          // queries in a failed transaction until it is rolled back.
          rollback();
          throw;
        }
      }
    } catch (...) {
      exec("SELECT pg_advisory_unlock(7349201)");
      throw;
    }
    exec("SELECT pg_advisory_unlock(7349201)");
  }

  PGconn* conn_;
  // Maps SQL text to the statement's name on the server. It mirrors the current session only, as
  // prepared statements vanish with their connection.
  std::map<std::string, std::string> prepared_;
};

}  // namespace

// Connects and brings the schema up to date before returning, so it can block while another
// process migrates, and it throws when either step fails.
std::unique_ptr<Repository> open_postgres_repository(const std::string& url) {
  return std::make_unique<PostgresRepository>(url);
}

}  // namespace accounts
