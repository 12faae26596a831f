// The local profile store: the signed-in player's copy of the account, kept
// in the device preference store under fixed keys, numbers and texts apart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/prefs.h"

namespace platform {
class Engine;
}

namespace account {

namespace keys {
inline constexpr std::string_view isLogin = "isLogin";              // number, 1 while signed in
inline constexpr std::string_view PlayerID = "PlayerID";            // text
inline constexpr std::string_view UserName = "UserName";            // text
inline constexpr std::string_view Avatar = "Avatar";                // number
inline constexpr std::string_view Chips = "Chips";                  // number
inline constexpr std::string_view Star = "Star";                    // number
inline constexpr std::string_view Gender = "Gender";                // text
inline constexpr std::string_view Age = "Age";                      // text
inline constexpr std::string_view HandsPlayed = "HandsPlayed";      // number
inline constexpr std::string_view HandsWon = "HandsWon";            // number
inline constexpr std::string_view IsSoundOn = "IsSoundOn";          // text, "true" or "false"
inline constexpr std::string_view IsVibrationOn = "IsVibrationOn";  // text, "true" or "false"
// The session token of the signed-in player, sent with every request naming him.
inline constexpr std::string_view Token = "Token";  // text
}  // namespace keys

// Typed access to the keys; every read goes to the store, absent keys read as
// 0 or the empty text.
class Profile {
 public:
  explicit Profile(platform::PrefStore& store) : s_(store) {}

  bool signed_in() const { return s_.get_int(keys::isLogin, 0) == 1; }
  std::string player_id() const { return s_.get_string(keys::PlayerID, ""); }
  std::string user_name() const { return s_.get_string(keys::UserName, ""); }
  int32_t avatar() const { return s_.get_int(keys::Avatar, 0); }
  int32_t chips() const { return s_.get_int(keys::Chips, 0); }
  int32_t star() const { return s_.get_int(keys::Star, 0); }
  std::string gender() const { return s_.get_string(keys::Gender, ""); }
  std::string age() const { return s_.get_string(keys::Age, ""); }
  int32_t hands_played() const { return s_.get_int(keys::HandsPlayed, 0); }
  int32_t hands_won() const { return s_.get_int(keys::HandsWon, 0); }
  std::string token() const { return s_.get_string(keys::Token, ""); }

  void set_signed_in() { s_.set_int(keys::isLogin, 1); }
  void set_player_id(std::string_view v) { s_.set_string(keys::PlayerID, v); }
  void set_user_name(std::string_view v) { s_.set_string(keys::UserName, v); }
  void set_avatar(int32_t v) { s_.set_int(keys::Avatar, v); }
  void set_chips(int32_t v) { s_.set_int(keys::Chips, v); }
  void set_star(int32_t v) { s_.set_int(keys::Star, v); }
  void set_gender(std::string_view v) { s_.set_string(keys::Gender, v); }
  void set_age(std::string_view v) { s_.set_string(keys::Age, v); }
  void set_hands_played(int32_t v) { s_.set_int(keys::HandsPlayed, v); }
  void set_hands_won(int32_t v) { s_.set_int(keys::HandsWon, v); }
  void set_token(std::string_view v) { s_.set_string(keys::Token, v); }

  // What a new account starts with on the device.
  static constexpr int32_t kNewAccountChips = 5000;
  static constexpr std::string_view kNewAccountGender = "Male";
  static constexpr std::string_view kNewAccountAge = "25";

 private:
  platform::PrefStore& s_;
};

// Sign-out: ends the session at the service (best effort, see end_session),
// erases every key of the store (profile, token, switches alike) and reloads
// the menu scene. Chip changes not yet delivered stay in the outbox, which
// lives beside the keys and is not erased.
void sign_out_wipe(platform::Engine& engine);

}  // namespace account
