/*
 * Answers the account API and the password reset pages by passing each request through a chain of
 * jobs. Database work runs in writer jobs, which return a callback that sends the reply after the
 * commit; password hashing runs in a bounded pool; reset mail leaves from its own thread.
 * Registration and login go from a writer to the hash pool and back to a writer, carrying copies
 * of their data in the lambdas. limits_mu_ guards the attempt limiters, and attempts counted
 * before hashing are taken back when the pool is full.
 */
#include "services/accounts/service.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>
#include <nlohmann/json.hpp>

namespace accounts {
namespace {

using Json = nlohmann::ordered_json;
namespace asio = boost::asio;

constexpr const char* kBadToken = "Invalid or expired session token";
constexpr const char* kNoPlayer = "Player not found";
constexpr const char* kTaken = "This e-mail address is already registered";
// Sent alike when the mail is queued, when the address is unknown and when a limit was hit, so the
// answer does not reveal which addresses are registered.
constexpr const char* kResetSent =
    "If this e-mail address is registered, a password reset link has been sent to it";

// Whole seconds of wall-clock time, the unit of the session and reset token expiries. The limiters
// use AttemptLimiter::Clock instead, so the two kinds of time must not be mixed.
int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Refusals decided by the account logic also carry HTTP 200; a client has to read "status" to tell
// them apart. json_error replaces the code where the request itself or the service failed.
HttpReply json_reply(bool ok, const std::string& message, const Json* data = nullptr) {
  Json j;
  j["status"] = ok ? "ok" : "error";
  j["message"] = message;
  if (data) j["data"] = *data;
  // With the replace handler, invalid UTF-8 in a stored name comes out as U+FFFD; the default
  // handler would throw here.
  return {200, "application/json", j.dump(-1, ' ', false, Json::error_handler_t::replace), {}};
}

// Built by hand: tens of thousands a second, of fixed texts and numbers.
HttpReply change_reply(const ChangeResult& r, const char* applied_message,
                       const char* already_message) {
  const char* message = "";
  switch (r.reason) {
    case Reason::bad_token:
      message = kBadToken;
      break;
    case Reason::unknown_player:
      message = kNoPlayer;
      break;
    case Reason::out_of_range:
      message = "The balance would leave the allowed range";
      break;
    case Reason::insufficient_chips:
      message = "Not enough chips for this change";
      break;
    case Reason::bad_counter:
      message = "Unknown counter; nothing counted";
      break;
    case Reason::conflict:
      message = "This RequestID was used for another change; nothing changed";
      break;
    case Reason::none:
      message = r.outcome == Outcome::already_applied ? already_message : applied_message;
      break;
  }
  // Nothing is escaped here, so the message, outcome and reason texts must stay free of quotes,
  // backslashes and control characters. The doubled braces are fmt's escape for one literal brace;
  // this leaves both the outer object and "data" open.
  std::string body =
      fmt::format(R"({{"status":"{}","message":"{}","data":{{"Outcome":"{}","Reason":"{}")",
                  r.outcome != Outcome::refused ? "ok" : "error", message, outcome_text(r.outcome),
                  reason_text(r.reason));
  // A refused change leaves the balance out even if the result holds one. An accepted one with a
  // balance of 5100 ends in ,"Chips":5100}}.
  if (r.chips && r.outcome != Outcome::refused)
    fmt::format_to(std::back_inserter(body), R"(,"Chips":{})", *r.chips);
  // A plain string, not a format string, so these are two real braces: one closes "data", the
  // other the whole reply.
  body += "}}";
  return {200, "application/json", std::move(body), {}};
}

Json profile_data(const Account& a) {
  Json d;
  d["Username"] = a.username;
  d["AvtarId"] = a.avatar;
  d["Chips"] = a.chips;
  d["Star"] = a.star;
  d["Gender"] = a.gender;
  d["Age"] = a.age;
  d["HandsPlayed"] = a.hands_played;
  d["HandsWon"] = a.hands_won;
  return d;
}

// Title and inner go into the page as they are, without escaping, so callers must pass fixed text
// or markup whose variable parts were checked beforehand.
std::string html_page(const std::string& title, const std::string& inner) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" +
         title +
         "</title><style>body{font-family:sans-serif;max-width:28em;margin:3em auto;padding:0 1em}"
         "input{display:block;width:100%;margin:.3em 0 1em;padding:.4em}</style></head><body><h1>" +
         title + "</h1>" + inner + "</body></html>\n";
}

// The content policy must match html_page and the reset form: 'unsafe-inline' lets the inline
// style block apply, and form-action 'self' lets the form post back to this host. A script or an
// outside resource added to the page would be blocked.
HttpReply html_reply(unsigned status, const std::string& title, const std::string& inner) {
  HttpReply r{status, "text/html; charset=utf-8", html_page(title, inner), {}};
  // The page carries a live reset token in its URL and form.
  r.headers = {{"Cache-Control", "no-store"},
               {"Referrer-Policy", "no-referrer"},
               {"X-Frame-Options", "DENY"},
               {"Content-Security-Policy",
                "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                "frame-ancestors 'none'"}};
  return r;
}

// Serves both as the target of the mailed link and as the action of the form, so the GET and POST
// routes must share this path.
constexpr const char* kResetPath = "/RududIzez/API/reset";

}  // namespace

HttpReply json_error(unsigned status, const std::string& message) {
  HttpReply r = json_reply(false, message);
  r.status = status;
  return r;
}

// The writers keep a reference to io, through which they post callbacks, so io must outlive this
// object. dummy_hash_ is made with the configured cost, so that a login for an unknown address has
// a hash to be checked against.
Service::Service(const Config& config, std::vector<std::unique_ptr<Repository>> repos,
                 asio::io_context& io)
    : config_(config),
      io_(io),
      hash_(config.hash_threads, config.hash_queue),
      mail_work_(mail_io_.get_executor()),
      mail_(config.mail),
      dummy_hash_(hash_password("not a password of anyone", config.hash_cost)),
      by_email_(config.login_failures, std::chrono::seconds(config.login_email_window_seconds)),
      by_client_(config.login_failures, std::chrono::seconds(config.login_window_seconds)),
      resets_by_email_(config.reset_mails_per_email, std::chrono::hours(1)),
      resets_by_client_(config.reset_mails_per_client, std::chrono::hours(1)),
      registrations_by_client_(config.registrations_per_client, std::chrono::hours(1)) {
  // mail_work_ keeps run() from returning while no mail is queued; without it the thread would end
  // at once.
  mail_thread_ = std::thread([this] { mail_io_.run(); });
  for (auto& repo : repos)
    writers_.push_back(
        std::make_unique<Writer>(std::move(repo), config.batch_max,
                                 [&io](std::function<void()> f) { asio::post(io, std::move(f)); }));
  int64_t now = unix_now();
  // Clears out expired rows once at startup. No client waits for this job, so its callback is
  // empty and a failure is ignored.
  writer().submit(
      [now](Repository& repo) -> Writer::Committed {
        repo.purge_expired(now);
        return {};
      },
      [](const std::string&) {});
}

// Stops the stages in the order in which work flows: hash jobs submit to the writers, and a
// committed reset request posts to the mail thread. Stopping a writer before the hash pool would
// leave running hash jobs with nowhere to hand their result.
void Service::stop() {
  hash_.stop();
  for (auto& w : writers_) w->stop();
  mail_work_.reset();  // the thread ends once the queued mail is out
  if (mail_thread_.joinable()) mail_thread_.join();
}

// Sums the counters over the writers. Requests divided by transactions gives the average batch:
// 1200 requests in 40 transactions means 30 to a commit.
std::string Service::stats() const {
  uint64_t transactions = 0, requests = 0;
  for (const auto& w : writers_) {
    transactions += w->transactions();
    requests += w->committed_jobs();
  }
  return "{\"transactions\":" + std::to_string(transactions) +
         ",\"requests\":" + std::to_string(requests) + "}";
}

// On true the job has been taken over and must send the answer itself. On false the 503 has
// already gone out through respond, so the caller must not answer again, but has to take back an
// attempt it counted. The html flag picks a page for browsers instead of JSON.
bool Service::hash_or_busy(HashPool::Kind kind, std::function<void()> job, const Respond& respond,
                           bool html) {
  if (hash_.try_submit(kind, std::move(job))) return true;
  busy_log_.warn("hashing queue full: answered 503");
  const char* text = "The service is busy; try again in a moment";
  HttpReply busy = html
                       ? html_reply(503, "Reset your password", std::string("<p>") + text + ".</p>")
                       : json_error(503, text);
  busy.headers.emplace_back("Retry-After", "2");
  respond(std::move(busy));
  return false;
}

// Hash jobs use this to get off the pool thread before they answer or go on with the login.
void Service::on_io(std::function<void()> f) {
  asio::post(io_, std::move(f));
}

// Wraps a finished reply so that it leaves when the writer runs the callback, not while the job is
// still uncommitted. Calling respond inside the job could report a change that is later rolled
// back. The callback moves its reply out, hence mutable, and so must run just once.
Writer::Committed Service::reply_after_commit(Respond respond, HttpReply reply) {
  return [respond = std::move(respond), reply = std::move(reply)]() mutable {
    respond(std::move(reply));
  };
}

// The error text is dropped, so the client sees a fixed message. respond is copied, since the job
// being submitted holds its own copy for the case of success.
Writer::Failed Service::on_failure(Respond respond) {
  return [respond](const std::string&) {
    respond(json_error(500, "Internal error; nothing was changed"));
  };
}

void Service::api(std::string_view body, const std::string& client, Respond respond) {
  Form form;
  if (std::string err = parse_form(body, form); !err.empty()) return respond(json_error(400, err));
  auto m = form.find("method");
  if (m == form.end()) return respond(json_error(400, "Missing field \"method\""));
  const std::string method = m->second;
  // The reader and the form live on this stack frame, while the handlers' jobs run later. Handlers
  // must therefore read their fields before they return and capture values, not f.
  FieldReader f(form);
  if (method == "registration") return registration(f, client, std::move(respond));
  if (method == "login") return login(f, client, std::move(respond));
  if (method == "GetUserData") return user_data(f, std::move(respond));
  if (method == "UpdateProfile") return update_profile(f, std::move(respond));
  if (method == "ForgetPassword") return forget_password(f, client, std::move(respond));
  if (method == "UpdateChips") return update_chips(f, std::move(respond));
  if (method == "UpdateGameCount") return update_game_count(f, std::move(respond));
  if (method == "GetLeaderBoard") return leaderboard(std::move(respond));
  if (method == "Logout") return logout(f, std::move(respond));
  respond(json_error(400, "Unknown method"));
}

// Sessions are stored under the hash of their token, so the plain token goes no further than this.
// A missing token and a misshapen one both give an empty string, which logout tests for.
std::string Service::hashed_token(FieldReader& f) const {
  auto t = f.optional_text("Token", 0, 256);
  // A token of the wrong shape cannot be valid; it reads as no token.
  return t && is_token_shape(*t) ? token_hash(*t) : std::string();
}

// The caller names the id field because GetUserData spells it "PlayerId" and the other methods
// "PlayerID". Bad fields are not reported here: the caller must check f.ok() before using the
// result.
ChangeRequest Service::change_request(FieldReader& f, const char* id_field) const {
  ChangeRequest r;
  r.player_id = f.number(id_field);
  r.token_hash = hashed_token(f);
  r.request_id = f.optional_request_id("RequestID");
  r.now = unix_now();
  // Counted from this request, so a session in use keeps moving its end forward. With
  // session_seconds at 3600, a request at second 10000 asks for an end at 13600.
  r.session_expires = r.now + config_.session_seconds;
  return r;
}

void Service::registration(FieldReader& f, const std::string& client, Respond respond) {
  std::string email = f.email("Email");
  std::string username = f.display_name("Username", 1, 64);
  std::string password = f.text("Password", 1, 1024);
  if (!f.ok()) return respond(json_error(400, f.error()));
  // The cheap refusals first: the limit per client address (every attempt
  // counts), then a taken address; only then the hash.
  auto t = AttemptLimiter::Clock::now();
  bool allowed;
  {
    // The lock covers just the limiter call and is released before the refusal is logged and sent.
    std::lock_guard limits(limits_mu_);
    allowed = registrations_by_client_.try_begin(client, t);
  }
  if (!allowed) {
    registrations_log_.warn("registration refused for {}: too many from this address", client);
    return respond(json_reply(false, "Too many registrations from this address; try again later"));
  }
  // This lookup merely saves a costly hash for an address already taken. It reserves nothing, so
  // create_account has to look again in the job that inserts the row.
  writer().submit(
      [this, email, username, password, client, t, respond](Repository& repo) -> Writer::Committed {
        if (repo.account_by_email(email_key(email)))
          return reply_after_commit(respond, json_reply(false, kTaken));
        return [this, email, username, password, client, t, respond] {
          create_account(email, username, password, client, t, respond);
        };
      },
      on_failure(respond));
}

// Runs once the first lookup has found the address free. The hash is computed on the pool, then a
// second writer job creates the account and its first session together. counted is the time under
// which registration recorded the attempt, and must be passed on unchanged so that forget can find
// that record.
void Service::create_account(const std::string& email, const std::string& username,
                             const std::string& password, const std::string& client,
                             AttemptLimiter::Clock::time_point counted, Respond respond) {
  auto job = [this, email, username, password, respond] {
    std::string hash;
    try {
      hash = hash_password(password, config_.hash_cost);
    } catch (const std::exception& e) {
      spdlog::error("registration: {}", e.what());
      return on_io([respond] { respond(json_error(500, "Internal error; nothing was changed")); });
    }
    // Read after the hash, so time spent waiting in the pool does not shorten the session.
    int64_t now = unix_now();
    writer().submit(
        [this, email, username, hash, respond, now](Repository& repo) {
          std::string key = email_key(email);
          // Taken meanwhile by a registration that overtook this one.
          if (repo.account_by_email(key))
            return reply_after_commit(respond, json_reply(false, kTaken));
          Account a;
          a.email = email;
          a.username = username;
          a.password_hash = hash;
          a.chips = 5000;
          a.star = 0;
          a.avatar = 0;
          a.gender = "Male";
          a.age = 25;
          int64_t id = repo.create_account(a, key);
          // The plain token exists just for the reply; the database gets its hash. A lost token
          // cannot be read back, so the player has to log in again for a new one.
          std::string token = new_token();
          repo.add_session(token_hash(token), id, now + config_.session_seconds);
          Json data;
          data["Username"] = username;
          data["PlayerID"] = std::to_string(id);
          data["Token"] = token;
          auto done =
              reply_after_commit(respond, json_reply(true, "Registration successful", &data));
          // Logging inside the callback keeps registrations that failed to commit out of the log.
          // The explicit Writer::Committed gives both return statements the same type, which the
          // deduced return type of the lambda requires.
          return Writer::Committed([done, id] {
            spdlog::info("registered player {}", id);
            done();
          });
        },
        on_failure(respond));
  };
  // Busy is no attempt of the client's: it may try again soon.
  if (!hash_or_busy(HashPool::Kind::registration, std::move(job), respond))
    forget(registrations_by_client_, client, counted);
}

void Service::login(FieldReader& f, const std::string& client, Respond respond) {
  std::string email = f.email("Email");
  std::string password = f.text("Password", 1, 1024);
  if (!f.ok()) return respond(json_error(400, f.error()));
  std::string key = email_key(email);
  // The attempt counts from now, so a burst sent at once meets the limit too.
  auto t = AttemptLimiter::Clock::now();
  // Both the address and the client are charged before the password is checked. finish_login or
  // the busy path below takes the charge back; a wrong password leaves it standing.
  bool allowed = admit(by_email_, key, by_client_, client, t);
  if (!allowed) {
    logins_log_.warn("login refused for {}: too many failures", client);
    return respond(json_reply(false, "Too many failed logins; try again later"));
  }
  writer().submit(
      [this, key, password, client, t, respond](Repository& repo) -> Writer::Committed {
        std::optional<Account> a = repo.account_by_email(key);
        int64_t player = a ? a->id : 0;
        // An unknown address gets the dummy hash and player 0, so it goes through a password check
        // like a known one. Answering early would show by its speed that the address is not
        // registered.
        std::string stored = a ? a->password_hash : dummy_hash_;
        return [this, player, stored, key, password, client, t, respond] {
          auto verify = [this, player, stored, key, password, client, t, respond] {
            // The order matters: with player != 0 first, the short-circuit would skip the hash for
            // unknown addresses and bring back the difference in time.
            bool ok = verify_password(password, stored) && player != 0;
            on_io([this, player, ok, key, client, t, respond] {
              finish_login(player, ok, key, client, t, respond);
            });
          };
          if (!hash_or_busy(HashPool::Kind::other, std::move(verify), respond)) {
            forget(by_email_, key, t);
            forget(by_client_, client, t);
          }
        };
      },
      on_failure(respond));
}

// Runs on the io context after the password check. An unknown address and a wrong password get the
// same reply. On success a new writer job opens the session.
void Service::finish_login(int64_t player, bool ok, const std::string& key,
                           const std::string& client, AttemptLimiter::Clock::time_point started,
                           Respond respond) {
  if (!ok) {
    // The attempt counted when it started stays counted.
    spdlog::info("login refused for {}", client);
    return respond(json_reply(false, "Wrong e-mail address or password"));
  }
  {
    std::lock_guard limits(limits_mu_);
    // A success wipes the failures of this address, but takes just this one attempt off the
    // client. A client with four failures on other accounts keeps those four, so logging in to an
    // account of its own does not reset its limit.
    by_email_.clear(key);
    by_client_.forget(client, started);
  }
  int64_t now = unix_now();
  writer().submit(
      [this, player, now, respond](Repository& repo) {
        // Read again, because the first lookup was made before the hash: the account may be gone
        // by now, and chips or counters may have changed.
        std::optional<Account> a = repo.account_by_id(player);
        if (!a) return reply_after_commit(respond, json_reply(false, kNoPlayer));
        std::string token = new_token();
        repo.add_session(token_hash(token), player, now + config_.session_seconds);
        Json data;
        data["Username"] = a->username;
        data["PlayerID"] = std::to_string(a->id);
        data["AvtarId"] = a->avatar;
        data["Chips"] = a->chips;
        data["Star"] = a->star;
        data["Gender"] = a->gender;
        data["Age"] = a->age;
        data["HandsPlayed"] = a->hands_played;
        data["HandsWon"] = a->hands_won;
        data["Token"] = token;
        auto done = reply_after_commit(respond, json_reply(true, "Login successful", &data));
        return Writer::Committed([done, player] {
          spdlog::info("player {} logged in", player);
          done();
        });
      },
      on_failure(respond));
}

// Checks both limits before recording on either, all under one lock. An attempt refused by one
// limiter thus adds nothing to the other, and two requests at once cannot both pass on the last
// free place.
bool Service::admit(AttemptLimiter& a, const std::string& key_a, AttemptLimiter& b,
                    const std::string& key_b, AttemptLimiter::Clock::time_point t) {
  std::lock_guard limits(limits_mu_);
  if (a.blocked(key_a, t) || b.blocked(key_b, t)) return false;
  a.record(key_a, t);
  b.record(key_b, t);
  return true;
}

// Takes back a single attempt. The time must be the very value it was recorded with, which is why
// callers carry t through their lambdas.
void Service::forget(AttemptLimiter& a, const std::string& key,
                     AttemptLimiter::Clock::time_point t) {
  std::lock_guard limits(limits_mu_);
  a.forget(key, t);
}

// Goes through a writer although it looks like a read, because touch_session is handed a new
// expiry. An unknown player is reported before a bad token, as in update_profile.
void Service::user_data(FieldReader& f, Respond respond) {
  ChangeRequest q = change_request(f, "PlayerId");
  if (!f.ok()) return respond(json_error(400, f.error()));
  writer_for(q.player_id)
      .submit(
          [this, q, respond](Repository& repo) {
            std::optional<Account> a = repo.account_by_id(q.player_id);
            if (!a) return reply_after_commit(respond, json_reply(false, kNoPlayer));
            if (!repo.touch_session(q.token_hash, q.player_id, q.now, q.session_expires))
              return reply_after_commit(respond, json_reply(false, kBadToken));
            Json data = profile_data(*a);
            return reply_after_commit(respond, json_reply(true, "Get Data of given Player", &data));
          },
          on_failure(respond));
}

void Service::update_profile(FieldReader& f, Respond respond) {
  ChangeRequest q = change_request(f, "PlayerID");
  std::string username = f.display_name("Username", 1, 64);
  int32_t age = f.number("Age");
  int32_t avatar = f.number("Avtar");
  std::string gender = f.text("Gender", 0, 32);
  if (!f.ok()) return respond(json_error(400, f.error()));
  writer_for(q.player_id)
      .submit(
          [this, q, username, age, avatar, gender, respond](Repository& repo) {
            if (!repo.account_by_id(q.player_id))
              return reply_after_commit(respond, json_reply(false, kNoPlayer));
            if (!repo.touch_session(q.token_hash, q.player_id, q.now, q.session_expires))
              return reply_after_commit(respond, json_reply(false, kBadToken));
            repo.update_profile(q.player_id, username, age, avatar, gender);
            // Read back so that the reply shows what is stored, not what was sent. The check at
            // the start of this job established that the account exists.
            std::optional<Account> a = repo.account_by_id(q.player_id);
            // "AvtarId" second: the client logs the second member.
            Json data;
            data["PlayerID"] = std::to_string(a->id);
            data["AvtarId"] = a->avatar;
            data["Username"] = a->username;
            data["Gender"] = a->gender;
            data["Age"] = a->age;
            return reply_after_commit(respond, json_reply(true, "Profile updated", &data));
          },
          on_failure(respond));
}

void Service::forget_password(FieldReader& f, const std::string& client, Respond respond) {
  std::string email = f.email("Email");
  if (!f.ok()) return respond(json_error(400, f.error()));
  int64_t now = unix_now();
  // Over either limit nothing is mailed, and the reply says the same.
  if (!admit(resets_by_email_, email_key(email), resets_by_client_, client,
             AttemptLimiter::Clock::now())) {
    spdlog::debug("password reset for {} not mailed: too many requests", client);
    return respond(json_reply(true, kResetSent));
  }
  writer().submit(
      [this, email, now, respond](Repository& repo) {
        // Built before the lookup, so known and unknown addresses get the identical reply.
        auto done = reply_after_commit(respond, json_reply(true, kResetSent));
        std::optional<Account> a = repo.account_by_email(email_key(email));
        if (!a) return done;
        std::string token = new_token();
        repo.add_reset_token(token_hash(token), a->id, now + config_.reset_seconds);
        // The mail goes to the address stored with the account, not to the spelling typed into the
        // request.
        std::string to = a->email;
        int64_t player = a->id;
        return Writer::Committed([this, done, token, to, player] {
          // The client is answered first, so its wait does not depend on the mail server. Both
          // steps follow the commit, so a mailed link refers to a token that is already stored.
          done();
          asio::post(mail_io_, [this, token, to, player] {
            // kResetPath begins with a slash, so public_url must not end in one. The minutes in
            // the text are a whole-number division: 1800 seconds gives 30, and 100 seconds gives
            // 1.
            std::string base = config_.public_url;
            std::string link = base + kResetPath + "?token=" + token;
            std::string body =
                "Someone asked to reset the password of your poker account.\r\n\r\n"
                "To choose a new password, open this link within " +
                std::to_string(config_.reset_seconds / 60) + " minutes:\r\n\r\n" + link +
                "\r\n\r\nIf it was not you, ignore this mail; your password stays as it is.\r\n";
            // An exception leaving this handler would pass through mail_io_.run() and end the
            // whole process. The client has its answer by now, so a failure can only be logged.
            try {
              std::string where = mail_.send(to, "Reset your poker password", body);
              spdlog::info("password reset mail for player {} went to {}", player, where);
            } catch (const std::exception& e) {
              spdlog::error("password reset mail for player {} failed: {}", player, e.what());
            }
          });
        });
      },
      on_failure(respond));
}

// "Chips" is a signed difference, not a new balance: -200 takes 200 chips away.
void Service::update_chips(FieldReader& f, Respond respond) {
  ChangeRequest q = change_request(f, "PlayerID");
  int32_t delta = f.number("Chips");
  if (!f.ok()) return respond(json_error(400, f.error()));
  submit_change({q, true, delta}, "Chips updated", "Chip change already applied",
                std::move(respond));
}

// A missing "Counter" is passed on as 0, so the writer cannot tell it from a 0 that was sent.
void Service::update_game_count(FieldReader& f, Respond respond) {
  ChangeRequest q = change_request(f, "PlayerID");
  std::optional<int32_t> counter = f.optional_number("Counter");
  if (!f.ok()) return respond(json_error(400, f.error()));
  submit_change({q, false, counter.value_or(0)}, "Game count updated", "Game count already applied",
                std::move(respond));
}

// Common path of chip and hand count changes, through the writer's own submit_change, which
// reports a ChangeResult instead of handing the job a repository. applied and already are kept as
// bare pointers until the reply, so they must be string literals or live as long.
void Service::submit_change(Change c, const char* applied, const char* already, Respond respond) {
  Writer& w = writer_for(c.request.player_id);
  // Made before respond is moved into the lambda below. As a call argument it could be evaluated
  // after that move and copy an emptied respond.
  Writer::Failed failed = on_failure(respond);
  // Copied out for the log line, because c is moved into the writer before the callback runs.
  const bool chips = c.chips;
  const int64_t value = c.value, player = c.request.player_id;
  w.submit_change(
      std::move(c),
      [respond = std::move(respond), applied, already, chips, value,
       player](const ChangeResult& r) {
        // Debug level: at full load these are tens of thousands a second.
        spdlog::debug("{} {:+} for player {}: {} {}", chips ? "chips" : "hand counter", value,
                      player, outcome_text(r.outcome), reason_text(r.reason));
        respond(change_reply(r, applied, already));
      },
      std::move(failed));
}

void Service::leaderboard(Respond respond) {
  writer().submit(
      [this, respond](Repository& repo) {
        Json data = Json::array();
        for (const LeaderEntry& e :
             repo.leaderboard(config_.leaderboard_min_hands, config_.leaderboard_size)) {
          Json row;
          row["Username"] = e.username;
          // Percentage of hands won: 30 of 120 gives 25.0. The casts avoid integer division, which
          // would cut off the fraction. The division relies on hands_played being above zero,
          // since 0/0 is NaN and would appear in the JSON as null.
          row["Rate"] =
              static_cast<double>(e.hands_won) * 100.0 / static_cast<double>(e.hands_played);
          data.push_back(std::move(row));
        }
        return reply_after_commit(respond, json_reply(true, "Leaderboard", &data));
      },
      on_failure(respond));
}

void Service::logout(FieldReader& f, Respond respond) {
  int64_t player = f.number("PlayerID");
  std::string token = hashed_token(f);
  if (!f.ok()) return respond(json_error(400, f.error()));
  // The same answer whether or not there was such a session: nothing to tell.
  HttpReply done = json_reply(true, "Logged out");
  // With no usable token there is no session to look for, so the writer is spared.
  if (token.empty()) return respond(std::move(done));
  writer_for(player).submit(
      [this, player, token, respond, done](Repository& repo) {
        repo.end_session(token, player);
        return reply_after_commit(respond, done);
      },
      on_failure(respond));
}

// Checks just the shape of the token and does not look it up, so opening the link does not use it
// up. An expired link still shows the form; reset_submit is where it gets turned down.
void Service::reset_page(std::string_view query, Respond respond) {
  Form form;
  parse_form(query, form);
  auto t = form.find("token");
  if (t == form.end() || !is_token_shape(t->second))
    return respond(
        html_reply(400, "Reset your password",
                   "<p>This reset link is not valid. Ask for a new one in the game.</p>"));
  // The token is 64 hex characters, so it is safe inside the attribute.
  respond(html_reply(
      200, "Reset your password",
      std::string("<form method=\"post\" action=\"") + kResetPath +
          "\"><input type=\"hidden\" name=\"token\" value=\"" + t->second +
          "\"><label>New password<input type=\"password\" name=\"password\" required "
          "autocomplete=\"new-password\"></label><label>Once more<input type=\"password\" "
          "name=\"confirm\" required autocomplete=\"new-password\"></label>"
          "<button type=\"submit\">Set the new password</button></form>"));
}

// The parse error is held back and tested along with the fields, so a broken body and a bad field
// lead to the same page. Both passwords are compared before the hash, which spares the pool a
// pointless job.
void Service::reset_submit(std::string_view body, Respond respond) {
  Form form;
  std::string err = parse_form(body, form);
  FieldReader f(form);
  std::string token = f.text("token", 64, 64);
  std::string password = f.text("password", 1, 1024);
  std::string confirm = f.text("confirm", 1, 1024);
  if (!err.empty() || !f.ok() || !is_token_shape(token))
    return respond(
        html_reply(400, "Reset your password", "<p>The form was not filled in right.</p>"));
  if (password != confirm)
    return respond(html_reply(400, "Reset your password",
                              "<p>The two passwords differ. Go back and type them again.</p>"));
  std::string hashed = token_hash(token);
  hash_or_busy(
      HashPool::Kind::other,
      [this, hashed, password, respond] {
        std::string pw_hash;
        try {
          pw_hash = hash_password(password, config_.hash_cost);
        } catch (const std::exception&) {
          return on_io([respond] {
            respond(
                html_reply(500, "Reset your password", "<p>Something went wrong; try again.</p>"));
          });
        }
        int64_t now = unix_now();
        writer().submit(
            [this, hashed, pw_hash, now, respond](Repository& repo) {
              // Taken after the hash is ready, so a full pool or a failed hash does not cost the
              // player the link. Taking the token and setting the password belong in the same job:
              // split up, a failure between them could use up the link without changing the
              // password.
              std::optional<int64_t> player = repo.take_reset_token(hashed, now);
              if (!player)
                return reply_after_commit(
                    respond, html_reply(400, "Reset your password",
                                        "<p>This reset link has expired or was used already. Ask "
                                        "for a new one in the game.</p>"));
              repo.set_password(*player, pw_hash);
              // A new password ends every session the old one opened, and every
              // other reset link still out.
              repo.drop_sessions(*player);
              repo.drop_reset_tokens(*player);
              auto done = reply_after_commit(
                  respond,
                  html_reply(200, "Password changed",
                             "<p>Your new password is set. Sign in with it in the game.</p>"));
              int64_t id = *player;
              return Writer::Committed([done, id] {
                spdlog::info("password of player {} reset", id);
                done();
              });
            },
            [respond](const std::string&) {
              // A page instead of on_failure's JSON, since a browser is waiting here.
              respond(html_reply(500, "Reset your password",
                                 "<p>Something went wrong; try again.</p>"));
            });
      },
      respond, true);
}

}  // namespace accounts
