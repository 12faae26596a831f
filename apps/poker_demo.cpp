#include "apps/poker_demo.h"

#include <algorithm>
#include <string>

#include "account/profile.h"
#include "menu/poker_menu.h"
#include "platform/http/http.h"
#include "platform/log.h"
#include "platform/random.h"
#include "platform/widgets.h"
#include "scenes/menu_scene.h"
#include "table/card_player_manager.h"
#include "table/table_manager.h"

namespace poker_app {

namespace paths = scenes::menu_paths;

// No account service: chip changes and hand counters are taken and kept
// nowhere (so they do not wait to be retried); anything else fails as a
// request to an unreachable service would.
class OfflineTransport final : public platform::HttpTransport {
 public:
  std::shared_ptr<platform::HttpRequest> post_form(const std::string&,
                                                   const platform::Form& form) override {
    auto r = std::make_shared<platform::HttpRequest>();
    std::string method;
    for (const auto& f : form.fields())
      if (f.name == "method") method = f.value;
    if (method == "UpdateChips" || method == "UpdateGameCount")
      r->complete(
          200, R"({"status":"ok","message":"practice","data":{"Outcome":"applied","Reason":""}})");
    else
      r->fail("practice table: no account service");
    return r;
  }
};

namespace {

constexpr double kThinkSeconds = 1.2;  // a practice player's pause before it acts
const char* const kNames[] = {"You", "Ada", "Ben", "Cleo", "Dan", "Eve", "Finn", "Gus"};

bool press(platform::Engine& e, const char* path) {
  platform::Scene* s = e.scene();
  platform::GameObject* o = s ? s->find(path) : nullptr;
  auto* b = o ? o->get_component<platform::Button>() : nullptr;
  return b && b->click();
}

}  // namespace

DemoTable::DemoTable(int players, const std::string& pictures)
    : http_(std::make_unique<OfflineTransport>()) {
  players = std::clamp(players, 2, 8);
  seats_ = players <= 4 ? 4 : players <= 6 ? 6 : 8;
  for (int i = 0; i < players; ++i) {
    client::ClientSettings s;
    s.accounts_url = "https://practice.invalid";
    auto parts =
        client::ClientParts::in_memory([this] { return service_.make_transport(); }, *http_);
    parts.random = std::make_unique<platform::SeededRandom>(1000 + i);
    auto c = std::make_unique<client::GameClient>(s, std::move(parts));
    account::Profile p(c->engine().prefs());
    p.set_signed_in();
    p.set_player_id("practice-" + std::to_string(i));
    p.set_user_name(kNames[i]);
    p.set_avatar(i % 8);
    p.set_chips(5000);
    c->engine().device().pin_reachability(platform::Reachability::via_local_network);
    c->engine().pictures().set_root(pictures);
    clients_.push_back(std::move(c));
  }
  panel_since_.assign(clients_.size(), -1);
  stage_.assign(clients_.size(), 0);
}

DemoTable::~DemoTable() {
  if (poller_) person().engine().remove_poller(poller_);
  // The clients leave the service before it goes.
  clients_.clear();
}

void DemoTable::start() {
  for (auto& c : clients_) c->start();
  poller_ = person().engine().add_poller([this] { step_others(); });
}

void DemoTable::press_like_a_person(size_t i) {
  platform::Engine& e = clients_[i]->engine();
  if (table::TableManager* tm = table::TableManager::Instance(e)) {
    if (i == 0) return;  // at the table the person plays for themselves
    table::CardPlayerManager* seat = table::CardPlayerManager::LocalPlayerInstance(e);
    const bool open =
        tm->actionPanel && tm->actionPanel->active_in_hierarchy() && seat && seat->isActionPanelSet;
    if (!open) {
      panel_since_[i] = -1;
      return;
    }
    if (panel_since_[i] < 0) panel_since_[i] = e.time();
    if (e.time() - panel_since_[i] < kThinkSeconds) return;
    panel_since_[i] = -1;
    if (!tm->checkButton->click()) tm->callButton->click();
    return;
  }
  // In the menu, once: Play Now, the seat count, Play; each after the one
  // before has sat down (the person last), so that all meet at one table.
  if (stage_[i] >= 2) return;
  menu::PokerMenu* m = clients_[i]->menu();
  if (!m || !clients_[i]->net().in_lobby()) return;
  const size_t n = clients_.size();
  const size_t ahead = i == 0 ? n - 1 : i - 1;  // practice players that sit before this one
  if (ahead > 0) {
    if (!table::TableManager::Instance(clients_[i == 0 ? n - 1 : i - 1]->engine())) return;
    const auto& rooms = clients_[i]->net().room_list();
    if (rooms.empty() || rooms.front().players < static_cast<int32_t>(ahead)) return;
  }
  if (stage_[i] == 0) {
    if (press(e, paths::kPlayNowButton)) stage_[i] = 1;
    return;
  }
  platform::Scene* s = e.scene();
  auto* seats = s->find(paths::kMaxPlayerDropdown)->get_component<platform::Dropdown>();
  seats->set_value(seats_ == 4 ? 0 : seats_ == 6 ? 1 : 2);
  if (press(e, paths::kPlayButton)) stage_[i] = 2;
}

void DemoTable::step_others() {
  for (size_t i = 1; i < clients_.size(); ++i) clients_[i]->engine().step();
  service_.step();
  for (size_t i = 0; i < clients_.size(); ++i) press_like_a_person(i);
}

}  // namespace poker_app
