// The eight account operations and the password-reset page. Called on the
// I/O threads; slow work goes to the hash pool and the database writer, and
// every reply comes back on an I/O thread.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "services/accounts/config.h"
#include "services/accounts/form.h"
#include "services/accounts/hash_pool.h"
#include "services/accounts/limits.h"
#include "services/accounts/mail.h"
#include "services/accounts/security.h"
#include "services/accounts/throttled_log.h"
#include "services/accounts/writer.h"

namespace accounts {

struct HttpReply {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};
using Respond = std::function<void(HttpReply)>;

HttpReply json_error(unsigned status, const std::string& message);

class Service {
 public:
  // One writer per repository connection; requests that name a player always
  // go to the same one, so each player's changes stay in order. With an
  // attempt store the attempt limits live in the database, shared with every
  // service on it; without one, in memory.
  Service(const Config& config, std::vector<std::unique_ptr<Repository>> repos,
          boost::asio::io_context& io, std::unique_ptr<Repository> attempt_store = nullptr);
  ~Service() { stop(); }

  void api(std::string_view body, const std::string& client, Respond respond);
  void reset_page(std::string_view query, Respond respond);
  void reset_submit(std::string_view body, Respond respond);

  // Finishes hashing and queued writes; replies still pending are dropped.
  void stop();

  // {"transactions": committed so far, "requests": the requests they held}.
  std::string stats() const;

 private:
  void registration(FieldReader& f, const std::string& client, Respond respond);
  void create_account(const std::string& email, const std::string& username,
                      const std::string& password, const Limits::Ticket& counted, Respond respond);
  void login(FieldReader& f, const std::string& client, Respond respond);
  void check_password(const std::string& key, const std::string& password,
                      const std::string& client, const Limits::Ticket& counted, Respond respond);
  void finish_login(int64_t player, bool ok, const std::string& client,
                    const Limits::Ticket& counted, Respond respond);
  void open_session(int64_t player, Respond respond);
  void user_data(FieldReader& f, Respond respond);
  void update_profile(FieldReader& f, Respond respond);
  void forget_password(FieldReader& f, const std::string& client, Respond respond);
  void mail_reset(const std::string& email, Respond respond);
  void update_chips(FieldReader& f, Respond respond);
  void update_game_count(FieldReader& f, Respond respond);
  void leaderboard(Respond respond);
  void logout(FieldReader& f, Respond respond);
  void submit_change(Change c, const char* applied_message, const char* already_message,
                     Respond respond);

  ChangeRequest change_request(FieldReader& f, const char* id_field) const;
  std::string hashed_token(FieldReader& f) const;
  // A job's reply, handed to the I/O thread once its transaction commits.
  Writer::Committed reply_after_commit(Respond respond, HttpReply reply);
  Writer::Failed on_failure(Respond respond);
  void on_io(std::function<void()> f);
  // Queues a hash, or answers 503 when the queue is full; false then.
  bool hash_or_busy(HashPool::Kind kind, std::function<void()> job, const Respond& respond,
                    bool html = false);

  Config config_;
  boost::asio::io_context& io_;
  HashPool hash_;
  // Outgoing mail on a thread of its own: a slow relay holds up no hashing.
  boost::asio::io_context mail_io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> mail_work_;
  std::thread mail_thread_;
  Writer& writer_for(int64_t player) {
    return *writers_[static_cast<uint64_t>(player) % writers_.size()];
  }
  Writer& writer() { return *writers_.front(); }
  std::vector<std::unique_ptr<Writer>> writers_;
  MailSender mail_;
  std::string dummy_hash_;  // verified against for unknown addresses, to keep timing alike
  // Failed logins per e-mail address from every client, over a short window
  // (a stranger's guesses lock the owner out only briefly), while the
  // guessing client stays locked for the whole window; reset mails per
  // e-mail and per client address; registrations per client address.
  Limits limits_;
  // Refusals that come in floods: a line per interval for each kind.
  ThrottledLog busy_log_, logins_log_, registrations_log_;
};

}  // namespace accounts
