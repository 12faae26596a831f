// One bot: a whole game client (the same bootstrap as the desktop client)
// with a menu driver and a table driver pressing its widgets. When the room
// service cannot be reached it waits and starts the client again, as a
// person would restart the app; its account and device store stay in its
// data folder across restarts and runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/bot/menu_driver.h"
#include "apps/bot/table_driver.h"
#include "apps/client/game_client.h"

namespace bot {

struct BotOptions {
  std::string name_prefix = "bot";  // user names are the prefix and four hex digits
  std::string data_dir;             // this bot's own folder
  client::ClientSettings client;    // addresses; the device store goes under data_dir
  int32_t boot = 100;
  int seats = 4;
  PlaySettings play;
  double retry_seconds = 2;  // engine seconds between attempts to reach the room service
  FILE* out = stdout;        // the bot's own lines: waiting for the room service, reaching it
  // Makes the room connections (a load run measures through its own); empty: WebSocket.
  platform::net::TransportFactory rooms_transport;
};

class Bot {
 public:
  // Throws std::runtime_error when the data folder cannot be used.
  explicit Bot(BotOptions options);
  ~Bot();
  Bot(const Bot&) = delete;
  Bot& operator=(const Bot&) = delete;

  // One frame of the client; the drivers look and press at its start.
  void step();
  // Whether it may press play now on its next look (the runner lets bots in one at a time).
  void allow_play(bool allowed) { may_play_ = allowed && !retired_; }

  const std::string& name() const { return account_.username; }
  MenuStep menu_step() const { return menu_step_; }
  bool at_table() const;
  // The room it sits in, or empty.
  std::string table_name() const;
  // The last room it sat in, or empty.
  const std::string& last_table() const { return last_table_; }
  // Whether leaving now is safe for the books: not at a table, at a deal's end
  // (no deal can be dealt for the next nine seconds, so the leave is through
  // before one is), or alone at the table.
  bool may_leave() const;
  // Stops for good: leaves its table (the table's leave control) and presses
  // play no more; it keeps stepping so that its chip changes still go out.
  void retire();
  bool retired() const { return retired_; }
  // The tally over every client it ran.
  DealTally tally() const;
  int32_t chips() const;  // the device balance
  bool outbox_empty() const;
  bool waiting_for_rooms() const { return waiting_since_.has_value(); }
  client::GameClient& client() { return *client_; }
  const BotOptions& options() const { return options_; }
  std::function<void(Bot&, const Look&)> on_deal_ended;

 private:
  void start_client();
  void say(const std::string& line);

  BotOptions options_;
  BotAccount account_;
  std::unique_ptr<client::GameClient> client_;
  std::unique_ptr<MenuDriver> menu_;
  std::unique_ptr<TableDriver> table_;
  DealTally earlier_;  // tallies of clients run before this one
  MenuStep menu_step_ = MenuStep::none;
  bool may_play_ = false;
  bool retired_ = false;
  std::string last_table_;
  std::optional<double> waiting_since_;  // engine time the room service was found unreachable
  int restarts_ = 0;
};

}  // namespace bot
