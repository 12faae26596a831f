// WebApisData: the account-service client of a scene. Its routine factories
// build one request routine per operation; a started routine posts its form
// at once and applies the reply when the request completes, unless its owner
// has gone by then. Chip changes and hand counters go through the durable
// outbox instead, one at a time and in order, until the service has them.
//
// The balance rule: a login, registration or user-data reply carries the
// service's balance as it stood when the service answered. It cannot hold a
// chip change the device recorded after the request left (the local balance
// already does), nor one still queued. So a reply's "Chips" is written only if
// no change of that player was recorded after the request left, and then as
// the reply's balance plus the player's queued changes; a signed-in player
// thus always has a "Chips" value. WebApisData::store_balance is that rule.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/menu_view.h"
#include "account/profile.h"
#include "platform/http/http.h"
#include "platform/json/json.h"
#include "platform/object.h"
#include "platform/routine.h"

namespace account {

class OutboxStore;
struct OutboxEntry;

// The whole-number keys of login and user-data replies, all present and 32-bit.
struct AccountNumbers {
  int32_t avatar, chips, star, hands_played, hands_won;
};

// Everything a login or user-data reply writes, checked whole before any of it is.
struct AccountData {
  std::string username, player_id, gender, age, token;
  AccountNumbers n{};
};

inline constexpr std::string_view kApiPath = "/RududIzez/API/api.php";

class WebApisData : public platform::Behaviour {
 public:
  WebApisData();

  std::string server_url;
  MenuView* pokerMenu = nullptr;
  platform::Form form;
  platform::GameObject* NoInternetPanel = nullptr;

  // The current instance of this engine.
  static platform::WeakRef<WebApisData>& _ins(platform::Engine& engine);

  // Routine factories; the routines have not run.
  platform::Routine OnRegister(std::string em, std::string pw, std::string un);
  platform::Routine OnLogin(std::string em, std::string pw);
  platform::Routine OnGetUserData();
  platform::Routine OnUpdateProfile(std::string Uname, std::string Age, std::string Gender,
                                    std::string avtar);
  platform::Routine OnForgetPassword(std::string Email);
  platform::Routine OnUpdateGameCount(std::string GameCountValue);
  platform::Routine OnUpdateChips(int ChipsValue);
  platform::Routine OnGetLeaderBoard();

  // Start the matching routine on this client.
  void GetUserData();
  void GetLeaderBoard();
  void CallUpdateChipsAPI(int ChipsValue);
  void CallGameCountAPI(std::string GameCountValue);

  void CheckInterNet();
  void QuitApp();

  enum class Recorded { now, before, failed };
  // A chip change that must reach the service once however often it is made
  // (a purchase delivered again after a crash): recorded in the outbox under
  // the request id derived from `key`, unless that id was recorded before.
  Recorded record_chips_once(int ChipsValue, std::string_view key);

  void on_created() override;
  void on_first_frame() override;
  const platform::MethodTable& methods() const override;
  std::string_view class_name() const override { return "WebApisData"; }

  // Whether the outbox is being sent by this client right now (one client at
  // a time sends it).
  bool sending_outbox() const { return !pump_alive_.expired(); }
  // Seconds the outbox waits before its next attempt (0 after a delivery).
  double outbox_retry_delay() const { return retry_delay_; }

 private:
  Profile profile() const;
  OutboxStore* outbox() const;
  // Outbox reads that log a failing store and answer as for an empty one.
  bool outbox_sendable(const std::string& player_id) const;
  int64_t outbox_mark() const;
  std::shared_ptr<platform::HttpRequest> post_form();
  void add_token();
  OutboxEntry new_entry(std::string method, std::string field, std::string value) const;
  void enqueue(std::string method, std::string field, std::string value);
  void kick_outbox();
  platform::Routine pump_outbox();
  // True when the entry has left the outbox or is held; false: try again
  // later, and `why` says what was wrong with the answer.
  bool settle(OutboxStore& box, const OutboxEntry& entry, const platform::HttpRequest& request,
              const std::optional<platform::JsonValue>& reply, std::string& why);
  void set_player_name(const std::string& name);
  // The balance rule (see the top of this file): writes "Chips" for a reply to
  // a request that left at `mark`; true when a user-data request should
  // follow, once the outbox is through, to bring the service's exact balance.
  bool store_balance(const std::string& player_id, int32_t reply_chips, int64_t mark);
  // Login writes the id, the signed-in flag and the token too; user data does
  // not. Returns store_balance's answer.
  bool store_account(const AccountData& a, bool login, int64_t mark);
  // Refreshes the display and the player name, and swaps the form for the main menu.
  void show_signed_in(platform::GameObject* form_panel);

  // Reply steps.
  void registration_reply(const platform::HttpRequest& r, int64_t mark);
  void login_reply(const platform::HttpRequest& r, int64_t mark);
  void user_data_reply(const platform::HttpRequest& r, int64_t mark);
  void profile_reply(const platform::HttpRequest& r);
  void reset_reply(const platform::HttpRequest& r);
  void leaderboard_reply(const platform::HttpRequest& r);

  std::weak_ptr<int> pump_alive_;  // lives as long as the outbox routine's frame
  double retry_delay_ = 0;
};

// The reply text with the value of every "Token" member (of any JSON kind),
// and the given token wherever it appears, replaced by "<redacted>". Linear
// in the text, whatever the token.
std::string redact_tokens(std::string_view text, std::string_view token = {});

// Sign-out at the service: ends the stored session, best effort; nothing
// waits for the reply, and the request is the transport's own, so it goes
// out even though the scene is about to reload. When the player still has
// changes queued, the sign-out is queued behind them instead, so that they
// reach the service with a live token first. Called by sign_out_wipe.
void end_session(platform::Engine& engine);

}  // namespace account
