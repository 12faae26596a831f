// Outgoing mail: through an SMTP relay (libcurl) when one is configured,
// otherwise one file per message in an outbox folder, for development.
#pragma once

#include <string>

namespace accounts {

struct MailSettings {
  std::string smtp_url;  // smtp://host:587 or smtps://host:465; empty: use the outbox
  std::string smtp_user;
  std::string smtp_password;
  std::string from = "poker-accounts@localhost";
  std::string outbox_dir;
};

class MailSender {
 public:
  explicit MailSender(MailSettings s) : s_(std::move(s)) {}
  // Blocking; call it off the I/O thread. Returns where the message went (the
  // outbox file, or the relay), for the log. Throws std::runtime_error.
  std::string send(const std::string& to, const std::string& subject,
                   const std::string& body) const;

 private:
  std::string to_relay(const std::string& message, const std::string& to) const;
  std::string to_outbox(const std::string& message) const;
  MailSettings s_;
};

}  // namespace accounts
