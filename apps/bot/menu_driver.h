// Takes a bot through the menu scene as a person would: registers (or signs
// in with the account kept in its data folder), waits for the lobby counts,
// opens play now, sets the boot slider and the table-size drop-down and
// presses play. Everything it reads and presses is found by the menu scene's
// object paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/engine.h"

namespace bot {

struct BotAccount {
  std::string email;
  std::string password;
  std::string username;
  bool registered = false;  // the service has accepted it once
};

// The account of a bot's data folder ("account" in it, mode 0600), made up
// and written on first use. Throws std::runtime_error when it cannot be written.
BotAccount load_or_make_account(const std::string& dir, const std::string& name_prefix);
void save_account(const std::string& dir, const BotAccount& a);

enum class MenuStep {
  none,         // nothing to do on this screen (waiting for a reply, or at the table)
  signing_in,   // a form was filled and sent
  ready,        // signed in, in the lobby: play now may be pressed
  play_pressed  // play was pressed; the table scene should follow
};

class MenuDriver {
 public:
  MenuDriver(platform::Engine& engine, BotAccount& account, int32_t boot, int seats);

  // One look at the menu and at most one press. Play is pressed only when
  // may_play; the return value says where the bot stands.
  MenuStep tick(bool may_play);
  // The last refusal text shown in a form, for the log.
  const std::string& last_refusal() const { return refusal_; }
  bool account_changed() const { return account_changed_; }
  void clear_account_changed() { account_changed_ = false; }

 private:
  bool press(const char* path);
  bool wait_for_reply(const char* message_path);

  platform::Engine& engine_;
  BotAccount& account_;
  int32_t boot_;
  int seats_;
  std::optional<double> sent_at_;  // engine time a form went out
  std::string message_before_;     // the form's message line when it went out
  std::optional<double> play_pressed_at_;
  std::string refusal_;
  bool account_changed_ = false;
};

}  // namespace bot
