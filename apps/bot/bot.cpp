/*
 * Runs one automated player by owning a game client and two drivers that work its menu and its
 * table. The constructor loads the account and starts the client; after that, each step() checks
 * the room connection, lets the menu driver act, then advances the engine by a frame. A lost
 * connection leads to a wholly new client with new drivers, while the account, the retired flag
 * and the accumulated tally live on in the bot.
 */
#include "apps/bot/bot.h"

#include <filesystem>

#include "account/outbox.h"
#include "account/profile.h"
#include "account/services.h"
#include "cards/card_code.h"
#include "cards/card_date.h"
#include "platform/log.h"
#include "scenes/menu_scene.h"
#include "table/table_manager.h"

namespace bot {

Bot::Bot(BotOptions options) : options_(std::move(options)) {
  account_ = load_or_make_account(options_.data_dir, options_.name_prefix);
  // Replaces whatever client folder the caller set, and must come before start_client(), which
  // reads these options.
  options_.client.data_dir = (std::filesystem::path(options_.data_dir) / "client").string();
  start_client();
}

Bot::~Bot() {
  // The drivers' pollers leave the engine before it goes.
  table_.reset();
  menu_.reset();
  client_.reset();
}

void Bot::say(const std::string& line) {
  if (!options_.out) return;
  std::fprintf(options_.out, "%s\n", line.c_str());
  std::fflush(options_.out);
}

void Bot::start_client() {
  // The counts die with the driver, so they are banked first. With 12 endings banked and 3 in the
  // driver, tally() gives 15 before and after a restart. The constructor's call finds no driver
  // and skips this.
  if (table_) {
    const DealTally& t = table_->tally();
    earlier_.played += t.played;
    earlier_.won += t.won;
    earlier_.ended += t.ended;
    earlier_.turns += t.turns;
  }
  table_.reset();
  menu_.reset();
  client_.reset();
  client::ClientParts parts;
  // Copied, not moved, because every restart needs the factory again.
  parts.rooms = options_.rooms_transport;
  client_ = std::make_unique<client::GameClient>(options_.client, std::move(parts));
  platform::Engine& e = client_->engine();
  // A headless client has no picture files: the deck's pictures are named cards in memory.
  if (e.pictures().load_folder(cards::CardDate::kPictureFolder).empty())
    for (std::string_view code : cards::kDeckCodes)
      e.pictures().add(cards::CardDate::kPictureFolder, code);
  menu_ = std::make_unique<MenuDriver>(e, account_, options_.boot, options_.seats);
  PlaySettings play = options_.play;
  // The first client uses the configured seed unchanged; the second restart, for example, adds
  // 15838.
  play.seed += static_cast<uint64_t>(restarts_) * 7919;
  table_ = std::make_unique<TableDriver>(e, account_.username, play);
  // The bot's own callback is looked up at each ending, so it can be set after construction and
  // still works after a restart.
  table_->on_deal_ended = [this](const Look& look) {
    if (on_deal_ended) on_deal_ended(*this, look);
  };
  client_->start();
}

void Bot::step() {
  platform::Engine& e = client_->engine();
  // What a person does when the app cannot reach the tables: wait, then start it again.
  const auto state = client_->net().state();
  if (state == platform::net::ClientState::disconnected) {
    if (!waiting_since_) {
      waiting_since_ = e.time();
      say(fmt::format("{}: the room service at {} cannot be reached; waiting for it",
                      account_.username, options_.client.rooms_address));
    } else if (e.time() - *waiting_since_ >= options_.retry_seconds) {
      ++restarts_;
      start_client();
      // The new engine has its own clock, so the old start time cannot be compared with it.
      // Keeping a value here also stops the waiting line from being printed again.
      waiting_since_ = client_->engine().time();  // until it connects
      // The reference e belongs to the client just destroyed, so nothing below may run in this
      // call.
      return;
    }
  } else if (waiting_since_ && state != platform::net::ClientState::connecting &&
             state != platform::net::ClientState::initial) {
    say(fmt::format("{}: the room service is reachable", account_.username));
    waiting_since_.reset();
  }
  // A join that was under way when it retired: leave that table too.
  if (retired_ && at_table() && !client_->net().leaving()) retire();
  menu_step_ = menu_->tick(may_play_ && !retired_);
  if (menu_->account_changed()) {
    save_account(options_.data_dir, account_);
    menu_->clear_account_changed();
  }
  e.step();
  if (at_table() && table_name() != last_table_) {
    last_table_ = table_name();
    say(fmt::format("{} sits at {}", account_.username, last_table_));
  }
}

bool Bot::at_table() const {
  platform::Engine& e = client_->engine();
  return e.scene() && e.scene()->name() != scenes::kMenuScene && client_->net().in_room();
}

std::string Bot::table_name() const {
  const auto* r = client_->net().room();
  return r ? r->name : std::string();
}

// From the table driver's latest glance, so that the tally has counted
// everything the leave comes after.
bool Bot::may_leave() const {
  if (!at_table()) return true;
  if (!table_) return true;
  const Look& l = table_->last_look();
  // A driver that has not yet seen the table answers no, even though at_table() is already true.
  return l.at_table && (l.winner_shown || l.seats < 2);
}

void Bot::retire() {
  retired_ = true;
  may_play_ = false;
  platform::Engine& e = client_->engine();
  if (!e.scene() || e.scene()->name() == scenes::kMenuScene) return;
  // The table's leave control, pressed if the scene has one.
  if (auto* b = find_widget<platform::Button>(*e.scene(), table_paths::kLeaveButton);
      b && b->click())
    return;
  if (table::TableManager* tm = table::TableManager::Instance(e)) tm->LeaveRoom();
}

DealTally Bot::tally() const {
  DealTally t = earlier_;
  if (table_) {
    t.played += table_->tally().played;
    t.won += table_->tally().won;
    t.ended += table_->tally().ended;
    t.turns += table_->tally().turns;
  }
  return t;
}

int32_t Bot::chips() const {
  return account::Profile(client_->engine().prefs()).chips();
}

bool Bot::outbox_empty() const {
  account::AccountServices* s = account::account_services(client_->engine());
  // Missing services or a missing outbox count as empty, so a wait for draining can end.
  return !s || !s->outbox || s->outbox->entries().empty();
}

}  // namespace bot
