/*
 * Builds one player's client around a single engine, making the real version of each part the
 * caller left empty. Order matters: the engine comes first because the later parts are built on it
 * or installed into it, and the choice of preference store then decides where the outbox and the
 * sandbox purchases are kept. The HTTP transport, name sink and outbox are lent to the account
 * services, while the room client gets a factory for its connections. The constructor ends by
 * registering the scenes; none is loaded until start().
 */
#include "apps/client/game_client.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "account/outbox.h"
#include "account/services.h"
#include "account/web_apis_data.h"
#include "menu/player_name.h"
#include "platform/ads/sandbox_ads.h"
#include "platform/http/curl_transport.h"
#include "platform/log.h"
#include "platform/net/ws_transport.h"
#include "platform/prefs.h"
#include "scenes/game_scenes.h"
#include "scenes/menu_scene.h"

namespace client {

namespace {

constexpr const char* kStoreFile = "client.db";

// A variable that is set but empty counts as unset, so POKER_ROOMS_URL="" keeps the default
// address.
std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// "http://host:8080/" and "http://host:8080" name the same service.
std::string api_url(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(account::kApiPath);
}

}  // namespace

ClientSettings settings_from_env() {
  ClientSettings s;
  s.accounts_url = account::account_base_url();
  s.rooms_address = env_or("POKER_ROOMS_URL", s.rooms_address);
  s.ca_file = env_or("POKER_CA_FILE", s.ca_file);
  s.data_dir = env_or("POKER_DATA_DIR", s.data_dir);
  return s;
}

ClientParts ClientParts::in_memory(platform::net::TransportFactory rooms,
                                   platform::HttpTransport& http) {
  ClientParts p;
  p.rooms = std::move(rooms);
  // Only the address is kept, so the caller's transport must outlive the client built from these
  // parts.
  p.http = &http;
  p.prefs = std::make_unique<platform::MemoryPrefStore>();
  p.outbox = std::make_unique<account::MemoryOutboxStore>();
  return p;
}

GameClient::GameClient(ClientSettings settings) : GameClient(std::move(settings), ClientParts{}) {}

GameClient::GameClient(ClientSettings settings, ClientParts parts)
    : settings_(std::move(settings)) {
  engine_ = std::make_unique<platform::Engine>(
      platform::EngineSettings{settings_.fixed_steps_per_second});
  // Replaced before any other part is built on the engine, so a seeded source is in place for
  // whatever draws from it later.
  if (parts.random) engine_->set_random(std::move(parts.random));

  // The store, and the outbox in the same file when it is SQLite.
  platform::SqlitePrefStore* sqlite = nullptr;
  if (parts.prefs) {
    engine_->set_prefs(std::move(parts.prefs));
  } else {
    std::string dir = settings_.data_dir.empty() ? platform::user_data_dir() : settings_.data_dir;
    std::error_code ec;
    // The error code overload does not throw; if the folder could not be made, opening the store
    // below is what fails.
    std::filesystem::create_directories(dir, ec);
    store_path_ = (std::filesystem::path(dir) / kStoreFile).string();
    auto store = std::make_unique<platform::SqlitePrefStore>(store_path_);
    // Taken before the move empties the pointer. It stays null for a supplied store, which sends
    // an unsupplied outbox to memory.
    sqlite = store.get();
    engine_->set_prefs(std::move(store));
  }
  if (parts.outbox) {
    outbox_ = std::move(parts.outbox);
  } else if (sqlite) {
    // Shares the store's open database, so the engine that owns the store must outlive the outbox;
    // the member order in the class ensures this.
    outbox_ = std::make_unique<account::SqliteOutboxStore>(sqlite->database());
  } else {
    outbox_ = std::make_unique<account::MemoryOutboxStore>();
  }

  platform::HttpTransport* http = parts.http;
  if (!http) {
    platform::HttpSettings hs = platform::HttpSettings::from_env();
    if (!settings_.ca_file.empty()) hs.ca_file = settings_.ca_file;
    curl_ = std::make_unique<platform::CurlTransport>(hs, engine_.get());
    http = curl_.get();
  }

  platform::net::TransportFactory rooms = std::move(parts.rooms);
  if (!rooms) {
    platform::net::WsTransportOptions wo;
    wo.ca_file = settings_.ca_file;
    // Options are captured by value because the factory is used after this constructor's locals
    // are gone.
    rooms = [wo] { return std::make_unique<platform::net::WsTransport>(wo); };
  }
  platform::net::NetSettings ns;
  ns.server_address = settings_.rooms_address;
  net_ = std::make_unique<platform::net::NetClient>(*engine_, std::move(rooms), ns);

  player_name_ = std::make_unique<menu::NetPlayerName>(*engine_);
  services_ = std::make_shared<account::AccountServices>();
  services_->transport = http;
  services_->player_name = player_name_.get();
  services_->outbox = outbox_.get();
  account::install_account_services(*engine_, services_);

  // The sandboxes of the desktop; a phone build puts its store and ads adapters here.
  platform::store::SandboxStoreSettings store_settings =
      parts.store ? *parts.store : platform::store::SandboxStoreSettings::from_environment();
  // Settings in parts win, then POKER_STORE_DIR, then the folder of the SQLite file:
  // /tmp/a/client.db gives /tmp/a/sandbox-store. A supplied preference store has no path, so the
  // folder stays empty.
  if (!parts.store && !std::getenv("POKER_STORE_DIR"))
    store_settings.state_dir =
        store_path_.empty()
            ? std::string()
            : (std::filesystem::path(store_path_).parent_path() / "sandbox-store").string();
  store_ = std::make_shared<platform::store::SandboxStore>(*engine_, std::move(store_settings));
  platform::store::install_purchase_service(*engine_, store_);
  ads_ = std::make_shared<platform::ads::SandboxAds>(
      *engine_, platform::ads::SandboxAdsSettings::from_environment());
  platform::ads::install_ads_service(*engine_, ads_);

  scenes::register_game_scenes(*engine_,
                               scenes::GameSceneSettings{api_url(settings_.accounts_url)});
}

// Members go in reverse order: the room client and the transports leave the
// engine (their pollers) before it tears its scene down.
GameClient::~GameClient() = default;

// Whatever the menu reads on loading, such as a stored sign-in, must be in the preferences before
// this call.
void GameClient::start() {
  engine_->load_scene(0);
}

menu::PokerMenu* GameClient::menu() {
  return scenes::poker_menu(*engine_);
}

}  // namespace client
