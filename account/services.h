// Per-engine services the account client reaches: the HTTP transport, the
// networking layer's local player name and the outbox. Whoever installs them
// (the app, a test) owns them and keeps them alive while the engine runs.
#pragma once

#include <memory>
#include <string>

namespace platform {
class Engine;
class HttpTransport;
}  // namespace platform

namespace account {

class OutboxStore;

// Implemented by the networking layer.
class LocalPlayerName {
 public:
  virtual ~LocalPlayerName() = default;
  virtual void set_local_player_name(const std::string& name) = 0;
};

struct AccountServices {
  platform::HttpTransport* transport = nullptr;
  LocalPlayerName* player_name = nullptr;
  OutboxStore* outbox = nullptr;

  bool is_destroyed() const { return false; }  // for the engine's slot
};

// The engine keeps a weak reference: the services vanish when `services` is released.
void install_account_services(platform::Engine& engine,
                              const std::shared_ptr<AccountServices>& services);
AccountServices* account_services(platform::Engine& engine);

// The account service base URL: POKER_ACCOUNTS_URL, default http://127.0.0.1:8080.
std::string account_base_url();

}  // namespace account
