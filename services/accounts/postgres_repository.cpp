// PostgreSQL backend through libpq: one connection, used only by the writer
// thread. Chip changes and hand counters run as one server-side function call
// each, so a batch costs one round trip per request plus BEGIN and COMMIT.
#include <libpq-fe.h>

#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "services/accounts/repository_backends.h"
#include "services/accounts/schema.h"

namespace accounts {
namespace {

// Server-side functions for the batched chip changes and hand counters.
const char* const kFunctions = R"sql(
CREATE FUNCTION session_ok(p_player BIGINT, p_token TEXT, p_now BIGINT, p_expires BIGINT)
RETURNS BOOLEAN LANGUAGE plpgsql AS $$
BEGIN
  UPDATE sessions SET expires_at = p_expires
   WHERE token_hash = p_token AND player_id = p_player AND expires_at > p_now;
  RETURN FOUND;
END $$;

CREATE FUNCTION change_chips(p_player BIGINT, p_token TEXT, p_request TEXT, p_now BIGINT,
                             p_expires BIGINT, p_delta BIGINT,
                             OUT outcome TEXT, OUT reason TEXT, OUT chips BIGINT)
LANGUAGE plpgsql AS $$
DECLARE
  balance BIGINT;
  prior BIGINT;
BEGIN
  reason := '';
  SELECT a.chips INTO balance FROM accounts a WHERE a.id = p_player FOR UPDATE;
  IF NOT FOUND THEN outcome := 'refused'; reason := 'unknown_player'; RETURN; END IF;
  IF NOT session_ok(p_player, p_token, p_now, p_expires) THEN
    outcome := 'refused'; reason := 'bad_token'; RETURN;
  END IF;
  IF p_request IS NOT NULL THEN
    SELECT r.chips_after INTO prior FROM applied_requests r
     WHERE r.player_id = p_player AND r.request_id = p_request;
    IF FOUND THEN outcome := 'already_applied'; chips := prior; RETURN; END IF;
  END IF;
  IF balance + p_delta < -2147483648 OR balance + p_delta > 2147483647 THEN
    outcome := 'refused'; reason := 'out_of_range'; RETURN;
  END IF;
  chips := balance + p_delta;
  UPDATE accounts SET chips = change_chips.chips WHERE id = p_player;
  INSERT INTO ledger (player_id, delta, balance_after, request_id, at)
       VALUES (p_player, p_delta, change_chips.chips, p_request, p_now);
  IF p_request IS NOT NULL THEN
    INSERT INTO applied_requests (player_id, request_id, chips_after, at)
         VALUES (p_player, p_request, change_chips.chips, p_now);
  END IF;
  outcome := 'applied';
END $$;

CREATE FUNCTION count_hand(p_player BIGINT, p_token TEXT, p_request TEXT, p_now BIGINT,
                           p_expires BIGINT, p_counter INT,
                           OUT outcome TEXT, OUT reason TEXT)
LANGUAGE plpgsql AS $$
BEGIN
  reason := '';
  PERFORM 1 FROM accounts a WHERE a.id = p_player FOR UPDATE;
  IF NOT FOUND THEN outcome := 'refused'; reason := 'unknown_player'; RETURN; END IF;
  IF NOT session_ok(p_player, p_token, p_now, p_expires) THEN
    outcome := 'refused'; reason := 'bad_token'; RETURN;
  END IF;
  IF p_request IS NOT NULL THEN
    PERFORM 1 FROM applied_requests r WHERE r.player_id = p_player AND r.request_id = p_request;
    IF FOUND THEN outcome := 'already_applied'; RETURN; END IF;
  END IF;
  outcome := 'applied';
  IF p_counter = 1 THEN
    UPDATE accounts SET hands_played = hands_played + 1 WHERE id = p_player;
  ELSIF p_counter = 2 THEN
    UPDATE accounts SET hands_won = hands_won + 1 WHERE id = p_player;
  ELSE
    reason := 'bad_counter'; RETURN;
  END IF;
  IF p_request IS NOT NULL THEN
    INSERT INTO applied_requests (player_id, request_id, chips_after, at)
         VALUES (p_player, p_request, NULL, p_now);
  END IF;
END $$;

-- A whole batch in one call: kind 0 is a chip change, 1 a hand counter.
CREATE FUNCTION apply_changes(p_player BIGINT[], p_token TEXT[], p_request TEXT[], p_now BIGINT[],
                              p_expires BIGINT[], p_kind INT[], p_value BIGINT[])
RETURNS TABLE (outcome TEXT, reason TEXT, chips BIGINT)
LANGUAGE plpgsql AS $$
DECLARE
  r RECORD;
BEGIN
  FOR i IN 1 .. COALESCE(array_length(p_player, 1), 0) LOOP
    IF p_kind[i] = 0 THEN
      SELECT * INTO r FROM change_chips(p_player[i], p_token[i], p_request[i], p_now[i],
                                        p_expires[i], p_value[i]);
      outcome := r.outcome; reason := r.reason; chips := r.chips;
    ELSE
      SELECT * INTO r FROM count_hand(p_player[i], p_token[i], p_request[i], p_now[i],
                                      p_expires[i], CAST(p_value[i] AS INT));
      outcome := r.outcome; reason := r.reason; chips := NULL;
    END IF;
    RETURN NEXT;
  END LOOP;
END $$;
)sql";

constexpr const char* kAccountColumns =
    "id, email, username, password_hash, chips, star, avatar, gender, age, hands_played, "
    "hands_won";

// A bound parameter: text, or SQL NULL.
struct Param {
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
    if (v.empty()) {
      s += "NULL";
      return;
    }
    s += '"';
    for (char c : v) {
      if (c == '"' || c == '\\') s += '\\';
      s += c;
    }
    s += '"';
  }
  std::string done() { return text_ + "}"; }

 private:
  std::string& sep() {
    text_ += text_.size() > 1 ? "," : "";
    return text_;
  }
  std::string text_ = "{";
};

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
  int64_t integer(int row, int col) const { return std::stoll(text(row, col)); }
  int affected() const {
    const char* n = PQcmdTuples(r_);
    return n && *n ? std::atoi(n) : 0;
  }

 private:
  PGresult* r_;
};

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

Outcome outcome_of(const std::string& s) {
  if (s == "applied") return Outcome::applied;
  if (s == "already_applied") return Outcome::already_applied;
  return Outcome::refused;
}

Reason reason_of(const std::string& s) {
  if (s == "bad_token") return Reason::bad_token;
  if (s == "unknown_player") return Reason::unknown_player;
  if (s == "out_of_range") return Reason::out_of_range;
  if (s == "bad_counter") return Reason::bad_counter;
  return Reason::none;
}

constexpr const char* kApplyInOrder =
    "SELECT outcome, reason, chips FROM apply_changes($1::BIGINT[], $2::TEXT[], $3::TEXT[], "
    "$4::BIGINT[], $5::BIGINT[], $6::INT[], $7::BIGINT[])";

// The same decisions as change_chips() and count_hand(), for a batch in which
// no player occurs twice; all reads see the state before the batch.
constexpr const char* kApplyDistinct = R"sql(
WITH i AS (
  SELECT * FROM unnest($1::BIGINT[], $2::TEXT[], $3::TEXT[], $4::BIGINT[], $5::BIGINT[],
                       $6::INT[], $7::BIGINT[])
         WITH ORDINALITY AS t(player, token, request, now, expires, kind, value, ord)
), seen AS (
  -- Point lookups by key, as scalar subqueries: the planner cannot turn
  -- them into a scan and hash of a whole table.
  SELECT i.*,
         (SELECT a.chips FROM accounts a WHERE a.id = i.player) AS balance,
         (SELECT 1 FROM sessions s WHERE s.token_hash = i.token AND s.player_id = i.player
             AND s.expires_at > i.now LIMIT 1) IS NULL AS bad_token,
         (SELECT 1 FROM applied_requests r
           WHERE r.player_id = i.player AND r.request_id = i.request LIMIT 1) IS NOT NULL AS repeated,
         (SELECT r.chips_after FROM applied_requests r
           WHERE r.player_id = i.player AND r.request_id = i.request) AS prior
    FROM i
), d AS (
  SELECT seen.*,
         CASE WHEN balance IS NULL THEN 'unknown_player'
              WHEN bad_token THEN 'bad_token'
              WHEN repeated THEN 'already'
              WHEN kind = 0 AND (balance + value < -2147483648 OR balance + value > 2147483647)
                THEN 'out_of_range'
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
  INSERT INTO ledger (player_id, delta, balance_after, request_id, at)
  SELECT player, value, balance + value, request, now FROM d WHERE verdict = 'apply' AND kind = 0
), req AS (
  INSERT INTO applied_requests (player_id, request_id, chips_after, at)
  SELECT player, request, CASE WHEN kind = 0 THEN balance + value END, now FROM d
   WHERE verdict = 'apply' AND request IS NOT NULL
)
SELECT CASE verdict WHEN 'apply' THEN 'applied' WHEN 'bad_counter' THEN 'applied'
                    WHEN 'already' THEN 'already_applied' ELSE 'refused' END,
       CASE verdict WHEN 'apply' THEN '' WHEN 'already' THEN '' ELSE verdict END,
       CASE WHEN kind <> 0 THEN NULL WHEN verdict = 'apply' THEN balance + value
            WHEN verdict = 'already' THEN prior END
  FROM d ORDER BY ord
)sql";

class PostgresRepository final : public Repository {
 public:
  explicit PostgresRepository(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) {
      std::string msg = PQerrorMessage(conn_);
      PQfinish(conn_);
      throw std::runtime_error("cannot connect to PostgreSQL: " + msg);
    }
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
    Result r =
        run("UPDATE sessions SET expires_at = $4 "
            "WHERE token_hash = $1 AND player_id = $2 AND expires_at > $3",
            {token_hash, player_id, now, new_expires});
    return r.affected() == 1;
  }

  void drop_sessions(int64_t player_id) override {
    run("DELETE FROM sessions WHERE player_id = $1", {player_id});
  }

  void add_reset_token(std::string_view token_hash, int64_t player_id, int64_t expires) override {
    run("INSERT INTO reset_tokens (token_hash, player_id, expires_at) VALUES ($1, $2, $3)",
        {token_hash, player_id, expires});
  }

  std::optional<int64_t> take_reset_token(std::string_view token_hash, int64_t now) override {
    Result r = run("DELETE FROM reset_tokens WHERE token_hash = $1 RETURNING player_id, expires_at",
                   {token_hash});
    if (r.rows() == 0 || r.integer(0, 1) <= now) return std::nullopt;
    return r.integer(0, 0);
  }

  void drop_reset_tokens(int64_t player_id) override {
    run("DELETE FROM reset_tokens WHERE player_id = $1", {player_id});
  }

  std::vector<ChangeResult> apply_changes(const std::vector<Change>& changes) override {
    ArrayText player, token, request, now, expires, kind, value;
    std::set<int64_t> players;
    for (const Change& c : changes) {
      players.insert(c.request.player_id);
      player.add(c.request.player_id);
      token.add_text(c.request.token_hash);
      request.add_text(c.request.request_id);
      now.add(c.request.now);
      expires.add(c.request.session_expires);
      kind.add(c.chips ? 0 : 1);
      value.add(c.value);
    }
    std::vector<Param> params{player.done(),  token.done(), request.done(), now.done(),
                              expires.done(), kind.done(),  value.done()};
    // One set-based statement when every change names another player (the
    // usual batch); one function call per change in order otherwise, so that
    // changes of the same player see each other.
    Result r =
        players.size() == changes.size() ? run(kApplyDistinct, params) : run(kApplyInOrder, params);
    std::vector<ChangeResult> out;
    out.reserve(changes.size());
    for (int i = 0; i < r.rows(); ++i) {
      ChangeResult c{outcome_of(r.text(i, 0)), reason_of(r.text(i, 1)), {}};
      if (!r.is_null(i, 2)) c.chips = r.integer(i, 2);
      out.push_back(c);
    }
    if (out.size() != changes.size()) throw std::runtime_error("apply_changes lost rows");
    return out;
  }

  std::vector<LeaderEntry> leaderboard(int64_t min_hands, int64_t limit) override {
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
    run("DELETE FROM sessions WHERE expires_at <= $1", {now});
    run("DELETE FROM reset_tokens WHERE expires_at <= $1", {now});
  }

 private:
  // Prepares each distinct statement once per connection, then executes it
  // with bound text parameters.
  Result run(const std::string& sql, const std::vector<Param>& params) {
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
      std::string name = "s" + std::to_string(prepared_.size());
      Result p(
          PQprepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(params.size()), nullptr));
      check(p, PGRES_COMMAND_OK);
      it = prepared_.emplace(sql, name).first;
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const Param& p : params) values.push_back(p.null ? nullptr : p.value.c_str());
    Result r(PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(values.size()),
                            values.data(), nullptr, nullptr, 0));
    ExecStatusType st = PQresultStatus(r.get());
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) fail();
    return r;
  }

  void exec(const char* sql) {
    Result r(PQexec(conn_, sql));
    check(r, PGRES_COMMAND_OK);
  }

  void check(const Result& r, ExecStatusType want) {
    ExecStatusType st = PQresultStatus(r.get());
    if (st != want && st != PGRES_TUPLES_OK) fail();
  }

  [[noreturn]] void fail() {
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
    try {
      exec(
          "CREATE TABLE IF NOT EXISTS schema_migrations (version BIGINT PRIMARY KEY, applied_at "
          "BIGINT NOT NULL)");
      Result cur = run("SELECT COALESCE(MAX(version), 0) FROM schema_migrations", {});
      int64_t current = cur.integer(0, 0);
      const auto migrations = schema_migrations(Dialect::postgresql);
      const int64_t count = static_cast<int64_t>(migrations.size());
      if (current > count) throw std::runtime_error("database schema is newer than this program");
      for (int64_t v = current + 1; v <= count; ++v) {
        exec("BEGIN");
        try {
          exec(migrations[v - 1].c_str());
          if (v == 1) exec(kFunctions);
          run("INSERT INTO schema_migrations (version, applied_at) "
              "VALUES ($1, CAST(EXTRACT(EPOCH FROM now()) AS BIGINT))",
              {v});
          exec("COMMIT");
        } catch (...) {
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
  std::map<std::string, std::string> prepared_;
};

}  // namespace

std::unique_ptr<Repository> open_postgres_repository(const std::string& url) {
  return std::make_unique<PostgresRepository>(url);
}

}  // namespace accounts
