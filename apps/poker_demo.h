// A practice table that needs no servers: the person's client and a few
// practice players, each a whole game client of its own, on one in-process
// room service and with no account service (every request fails at once, so
// chips stay on the device and are reported nowhere). The practice players
// press the menu's widgets as a person would (Play Now, the seat count,
// Play), one after the other so that they meet at one table, and at the table
// check when they may and call otherwise. The person's client presses Play
// Now last, so the window opens on the table; from there the person plays.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "apps/client/game_client.h"
#include "platform/net/inprocess.h"

namespace poker_app {

class OfflineTransport;

class DemoTable {
 public:
  // players: 2 to 8 at the table, the person included; the table has the
  // fewest seats of 4, 6 and 8 that hold them. pictures: the art folder.
  DemoTable(int players, const std::string& pictures);
  ~DemoTable();

  client::GameClient& person() { return *clients_.front(); }
  // Starts every client; the practice players then follow the person's
  // engine: one step of theirs, and one of the room service, per step of it.
  void start();

 private:
  void step_others();
  void press_like_a_person(size_t i);

  std::unique_ptr<OfflineTransport> http_;
  platform::net::InProcessRoomService service_;
  std::vector<std::unique_ptr<client::GameClient>> clients_;  // the person first
  std::vector<double> panel_since_;  // per client: engine time its action panel opened, or -1
  std::vector<int> stage_;           // per client: 0 in the menu, 1 play-now open, 2 play pressed
  int seats_;
  int poller_ = 0;
};

}  // namespace poker_app
