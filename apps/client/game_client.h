// The client bootstrap shared by the desktop client, the bots and the
// end-to-end tests: everything one player's client needs, around one engine.
// It owns the engine, the preference store (a SQLite file in the data folder)
// with the durable outbox beside it, the HTTP transport polled by the engine,
// the account services, the room client over WebSocket and the networking
// player-name sink, the purchase and advertising services (the sandboxes:
// the store keeps its unconfirmed purchases in the data folder), and
// registers the build's scenes ("Menu" 0, "Table" 1).
//
// The caller steps the engine: a headless loop, the renderer's loop, or one
// loop over many clients (a client never blocks and starts no thread).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "account/outbox.h"
#include "platform/engine.h"
#include "platform/net/client.h"
#include "platform/store/sandbox_store.h"

namespace platform {
class CurlTransport;
class HttpTransport;
}  // namespace platform

namespace account {
struct AccountServices;
}  // namespace account

namespace platform::ads {
class SandboxAds;
}

namespace menu {
class NetPlayerName;
class PokerMenu;
}  // namespace menu

namespace client {

struct ClientSettings {
  std::string accounts_url = "http://127.0.0.1:8080";  // the account service's base URL
  std::string rooms_address = "ws://127.0.0.1:7070";   // the room service
  std::string ca_file;  // extra trusted certificates (PEM) for https and wss; empty: none
  // The preference store's folder; empty: the user's data folder. Clients of
  // one process need a folder each (or a supplied store): one file is one device.
  std::string data_dir;
  int fixed_steps_per_second = 50;
};

// POKER_ACCOUNTS_URL, POKER_ROOMS_URL, POKER_CA_FILE and POKER_DATA_DIR over the defaults.
ClientSettings settings_from_env();

// What a test or a bot supplies instead of the real parts; each empty one is
// made as usual.
struct ClientParts {
  platform::net::TransportFactory rooms;           // empty: WebSocket to rooms_address
  platform::HttpTransport* http = nullptr;         // not owned; empty: libcurl
  std::unique_ptr<platform::PrefStore> prefs;      // empty: SQLite file in data_dir
  std::unique_ptr<account::OutboxStore> outbox;    // empty: beside a SQLite store, else in memory
  std::unique_ptr<platform::RandomSource> random;  // empty: the engine's own
  // The sandbox store's settings; empty: from the environment (POKER_STORE_*),
  // keeping its purchases beside a SQLite store and in memory otherwise.
  std::optional<platform::store::SandboxStoreSettings> store;

  // In-process rooms, a test transport, memory for the store and the outbox.
  static ClientParts in_memory(platform::net::TransportFactory rooms,
                               platform::HttpTransport& http);
};

class GameClient {
 public:
  // Throws std::runtime_error when the preference store cannot be opened.
  explicit GameClient(ClientSettings settings);
  GameClient(ClientSettings settings, ClientParts parts);
  ~GameClient();
  GameClient(const GameClient&) = delete;
  GameClient& operator=(const GameClient&) = delete;

  platform::Engine& engine() { return *engine_; }
  platform::net::NetClient& net() { return *net_; }
  const ClientSettings& settings() const { return settings_; }
  platform::store::SandboxStore& store() { return *store_; }
  platform::ads::SandboxAds& ads() { return *ads_; }
  // The libcurl transport, when this client made it (for waiting on its sockets).
  platform::CurlTransport* curl() { return curl_.get(); }
  // Chip changes and hand counters not yet taken by the account service.
  account::OutboxStore& outbox() { return *outbox_; }
  // The preference store's file; empty for a supplied store.
  const std::string& store_path() const { return store_path_; }

  // Loads scene 0, the menu, which connects and signs in from the store.
  void start();
  // The controller of the loaded menu scene, or nullptr (at a table, before start).
  menu::PokerMenu* menu();

 private:
  ClientSettings settings_;
  std::string store_path_;
  std::unique_ptr<platform::Engine> engine_;
  std::unique_ptr<account::OutboxStore> outbox_;
  std::unique_ptr<platform::CurlTransport> curl_;
  std::unique_ptr<menu::NetPlayerName> player_name_;
  std::shared_ptr<account::AccountServices> services_;
  std::unique_ptr<platform::net::NetClient> net_;
  std::shared_ptr<platform::store::SandboxStore> store_;
  std::shared_ptr<platform::ads::SandboxAds> ads_;
};

}  // namespace client
