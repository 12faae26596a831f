// Scene start, seating and dealing over the in-process room service.
#include <gtest/gtest.h>

#include <set>

#include "platform/log.h"
#include "table/table_messages.h"
#include "table/table_test_world.h"

namespace table {
namespace {

using testing::dealt;
using testing::TablePlayer;
using testing::TableWorld;

// Pairs player number with table id in list order, so comparing two results also checks that the
// clients list their seats in the same order.
std::vector<std::pair<int32_t, int32_t>> seats_of(TableManager& tm) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (auto& e : tm.newPlayersList) out.push_back({e->netId, e->tableId});
  return out;
}

// Reads currentPlayersList, the list that carries the cards of a deal, and yields two codes per
// entry. Both card pointers must be set.
std::vector<std::string> hole_codes(TableManager& tm) {
  std::vector<std::string> out;
  for (auto& e : tm.currentPlayersList) {
    out.push_back(e->card1->cardValue);
    out.push_back(e->card2->cardValue);
  }
  return out;
}

// An unset community card becomes "-", so boards can be compared before all five are known.
std::vector<std::string> board(TableManager& tm) {
  std::vector<std::string> out;
  for (auto* c : tm.commonCards) out.push_back(c ? c->cardValue : "-");
  return out;
}

// Adds four players without waiting between them, then checks that the clients agree on seats,
// cards, pot and turn. Table ids must follow join order: the k-th player has id k on all four
// clients.
TEST(TableSeating, FourClientsAreSeatedInJoinOrderAndDealtTheSameDeal) {
  TableWorld w;
  for (const char* n : {"ann", "bob", "cid", "dee"}) w.add(n, 5000);
  ASSERT_TRUE(w.step_until([&] { return w.all_seated(); }));
  for (size_t i = 0; i < 4; ++i) {
    auto* tm = w[i].tm();
    ASSERT_EQ(tm->newPlayersList.size(), 4u);
    for (size_t k = 0; k < 4; ++k)
      EXPECT_EQ(tm->entry_of(tm->newPlayersList, w[k].net().local_number())->tableId,
                static_cast<int32_t>(k));
  }
  ASSERT_TRUE(w.step_until([&] { return w[0].tm()->isRoundStared; }));
  // Taken when the first client sees the round start, so the difference below measures the wait
  // before the deal. 200 steps for four seconds means 20 ms a step, with 3 steps of slack for
  // delivery.
  const int64_t trigger = w[0].engine().step_count();
  ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 400));
  EXPECT_NEAR(static_cast<double>(w[0].engine().step_count() - trigger), 200, 3);  // four seconds
  auto& ref = *w[0].tm();
  // The pot is the small boot of 100 plus the big boot of 200. Seat 0 pays the first and seat 1
  // the second, so seat 2 has the first turn.
  EXPECT_EQ(ref.potMoney, 300);
  EXPECT_EQ(ref.bigBootTableId, 1);
  EXPECT_EQ(ref.smallbootTableId, 1);  // the next deal's small boot
  EXPECT_EQ(ref.realTurnId, 2);
  for (auto& p : w.players()) {
    auto& tm = *p->tm();
    EXPECT_EQ(hole_codes(tm), hole_codes(ref));
    EXPECT_EQ(board(tm), board(ref));
    EXPECT_EQ(tm.potMoney, ref.potMoney);
    EXPECT_EQ(tm.smallbootTableId, ref.smallbootTableId);
    EXPECT_EQ(tm.bigBootTableId, ref.bigBootTableId);
    EXPECT_EQ(tm.realTurnId, ref.realTurnId);
    EXPECT_EQ(tm.turnNumber, ref.turnNumber);
  }
  // The recorded changes are checked beside the balances, because two wrong changes could still
  // add up to the right total. Seats 0 and 1 pay once each, and seat 2 has no change at all.
  EXPECT_EQ(w[0].chips(), 4900);
  EXPECT_EQ(w[0].account.chipChanges, (std::vector<int32_t>{-100}));
  EXPECT_EQ(w[1].chips(), 4800);
  EXPECT_EQ(w[1].account.chipChanges, (std::vector<int32_t>{-200}));
  EXPECT_EQ(w[2].chips(), 5000);
  EXPECT_TRUE(w[2].account.chipChanges.empty());
  for (auto& p : w.players())
    EXPECT_EQ(p->account.gameCounts, (std::vector<std::string>{"totalgame"}));
  EXPECT_EQ(w[0].feedback.count(SoundCue::bootChips), 1u);
}

// With ids 0, 1 and 2 in use, the second player leaves and the next one must get 1, not 3. The
// player with id 2 keeps it, since ids do not move down to fill a gap.
TEST(TableSeating, AFreedTableIdGoesToTheNextNewcomer) {
  TableWorld w;
  w.seat("a", 0);
  w.seat("b", 0);
  TablePlayer& c = w.seat("c", 0);
  w[1].tm()->LeaveRoom();
  w.forget(w[1]);
  // Lets the departure reach the remaining clients first; until then id 1 still counts as taken.
  w.step(10);
  TablePlayer& d = w.seat("d", 0);
  auto* tm = w[0].tm();
  EXPECT_EQ(tm->entry_of(tm->newPlayersList, d.net().local_number())->tableId, 1);
  EXPECT_EQ(tm->entry_of(tm->newPlayersList, c.net().local_number())->tableId, 2);
  // The newcomer built its list from the sync and the master built its own event by event, so this
  // compares the two routes.
  EXPECT_EQ(seats_of(*d.tm()), seats_of(*tm));
}

// The two joins follow each other with no step in between, so the second id is chosen before the
// first seat is confirmed. The ids promised by the master are what keep them apart.
TEST(TableSeating, TwoJoinsWithinOneRoundTripGetDifferentIds) {
  TableWorld w;
  w.seat("a", 0, 3);
  w.add("b", 0, 3);
  w.add("c", 0, 3);
  ASSERT_TRUE(w.step_until([&] { return w.all_seated(); }));
  // A set hides who got which id, which is enough here; a duplicate would leave fewer than three
  // elements.
  std::set<int32_t> ids;
  for (auto& e : w[0].tm()->newPlayersList) ids.insert(e->tableId);
  EXPECT_EQ(ids, (std::set<int32_t>{0, 1, 2}));
  for (auto& p : w.players()) EXPECT_EQ(seats_of(*p->tm()), seats_of(*w[0].tm()));
}

// The room size picks the layout and the table id picks the child in it. One player uses layout 1,
// three and four use layout 2, and five use layout 3. The third player therefore stays at child 2
// while its layout changes from 2 to 3.
TEST(TableSeating, TheLocalSeatChoosesItsLayoutByThePlayersInTheRoom) {
  TableWorld w;
  w.seat("a", 0);
  auto* tm = w[0].tm();
  EXPECT_EQ(tm->playerPos, tm->playerPosotions[1]->child(0));
  w.seat("b", 0);
  w.seat("c", 0);
  EXPECT_EQ(w[2].tm()->playerPos, w[2].tm()->playerPosotions[2]->child(2));
  w.seat("d", 0);
  EXPECT_EQ(w[2].tm()->playerPos, w[2].tm()->playerPosotions[2]->child(2));
  w.seat("e", 0);
  EXPECT_EQ(w[2].tm()->playerPos, w[2].tm()->playerPosotions[3]->child(2));
  EXPECT_EQ(w[4].tm()->playerPos, w[4].tm()->playerPosotions[3]->child(4));
  // Each client shows its own seat at the bottom anchor.
  EXPECT_EQ(w[4].seat()->game_object().local_position(), scenes::anchor_position(3, 4, 4));
}

// One starting small boot and the positions expected after the deal. want_small is checked against
// markerTableId, because smallbootTableId has already moved on to the next deal by then.
struct BootCase {
  const char* name;
  int seats;
  int32_t small_boot_start;
  int32_t want_small, want_big, want_turn;
};

TEST(TableDealing, BootsAndFirstSeatFollowTheSmallBoot) {
  // With three seats and a start at 2, the big boot wraps round to 0 and the turn goes to 1. With
  // two seats the turn comes back to the small boot. A start at 5, where nobody sits, falls to
  // seat 0.
  const BootCase cases[] = {
      {"two seats", 2, 0, 0, 1, 0},
      {"three seats", 3, 2, 2, 0, 1},
      {"small boot at a seat that left", 3, 5, 0, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableWorld w;
    for (int i = 0; i < c.seats; ++i) w.seat("p" + std::to_string(i), 5000);
    // Set on all clients, so none enters the deal with a different starting point from the master.
    for (auto& p : w.players()) p->tm()->smallbootTableId = c.small_boot_start;
    ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 400));
    for (auto& p : w.players()) {
      auto& tm = *p->tm();
      EXPECT_EQ(tm.markerTableId, c.want_small);
      EXPECT_EQ(tm.bigBootTableId, c.want_big);
      // After a deal the big boot seat becomes the next small boot, so both fields hold the same
      // id.
      EXPECT_EQ(tm.smallbootTableId, c.want_big);
      EXPECT_EQ(tm.realTurnId, c.want_turn);
      EXPECT_EQ(tm.potMoney, 300);
    }
  }
}

// With 150 chips the middle seat cannot cover the 200 big boot. It is missing from inGameTableIds,
// yet its entry still gets cards, so currentPlayersList and the hand list differ in length. It
// pays nothing and no game is counted for it.
TEST(TableDealing, AShortStackedSeatIsDrawnCardsButKeptOutOfTheDeal) {
  TableWorld w;
  w.seat("a", 5000);
  w.seat("b", 150);
  w.seat("c", 5000);
  ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 400));
  for (auto& p : w.players()) {
    EXPECT_EQ(p->tm()->inGameTableIds, (std::vector<int32_t>{0, 2}));
    EXPECT_NE(p->tm()->currentPlayersList[1]->card1, p->tm()->card_back());
  }
  EXPECT_EQ(w[1].chips(), 150);
  EXPECT_TRUE(w[1].account.gameCounts.empty());
}

// Eight seats with two cards each plus five on the board make 21. Putting the codes in a set would
// shrink the number if a card came up twice.
TEST(TableDealing, EveryDealUsesTwoCardsPerEntryAndFiveForTheBoardAllDifferent) {
  TableWorld w;
  for (int i = 0; i < 8; ++i) w.seat("p" + std::to_string(i), 5000, 0, 7);
  ASSERT_TRUE(w.step_until([&] { return dealt(w); }, 400));
  auto codes = hole_codes(*w[0].tm());
  for (auto& b : board(*w[0].tm())) codes.push_back(b);
  EXPECT_EQ(codes.size(), 21u);
  EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(), 21u);
  EXPECT_EQ(w[0].tm()->selectedCards.size(), 21u);
}

TEST(TableDealing, ADepartureOrderedBeforeTheDealLeavesTheSeatOut) {
  // Three seats; the third leaves after the master has sent the deal.
  TableWorld w;
  w.seat("a", 5000, 4);
  w.seat("b", 5000, 4);
  w.seat("c", 5000, 0);
  // The two waits catch the timer first running and then fired, which is the moment the deal has
  // been sent but not yet applied.
  ASSERT_TRUE(w.step_until([&] { return w[0].tm()->timer_pending(); }));
  ASSERT_TRUE(w.step_until([&] { return !w[0].tm()->timer_pending(); }));  // the unit is on its way
  w[2].tm()->LeaveRoom();
  w.forget(w[2]);
  // Waiting for the deal alone is not enough; the room must also be down to two players before the
  // lists are compared.
  ASSERT_TRUE(w.step_until([&] { return dealt(w) && w[0].tm()->room_players().size() == 2; }, 100));
  for (auto& p : w.players()) {
    // The deal was sent for three seats, but id 2 is gone when it is applied. Seats 0 and 1 still
    // pay 100 and 200, which gives the full pot of 300.
    EXPECT_EQ(p->tm()->inGameTableIds, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(p->tm()->potMoney, 300);
  }
}

// The third seat has only 100 chips and is not part of the deal, so when the second leaves, one
// seat remains in it. All clients then have to drop the deal before any boot is paid, which leaves
// the pot at 0 and the first player at 5000.
TEST(TableDealing, WithOneSeatLeftWhenTheDealArrivesEveryClientDropsIt) {
  TableWorld w;
  w.seat("a", 5000, 4);
  w.seat("b", 5000, 0);
  w.seat("c", 100, 4);
  ASSERT_TRUE(w.step_until([&] { return w[0].tm()->timer_pending(); }));
  ASSERT_TRUE(w.step_until([&] { return !w[0].tm()->timer_pending(); }));
  w[1].tm()->LeaveRoom();
  w.forget(w[1]);
  platform::LogCapture log;
  w.step(30);
  EXPECT_TRUE(log.contains("TableManager: deal dropped: fewer than two seats left in it"));
  for (auto& p : w.players()) {
    EXPECT_FALSE(p->tm()->IscardsDistributed);
    EXPECT_EQ(p->tm()->potMoney, 0);
  }
  EXPECT_EQ(w[0].chips(), 5000);
}

// --- refusals ---

struct RefusalCase {
  const char* name;
  std::vector<platform::net::Call> (*calls)(TableManager&);
  const char* log;
};

// Builds the calls of one deal as a single unit. In the hole text a group is a table id and two
// card indexes: "0@1@2$" gives seat 0 cards 1 and 2. The board is five more indexes, so a board
// ending in 1 repeats seat 0's first card.
std::vector<platform::net::Call> deal(TableManager& tm, std::string hand, std::string holes,
                                      std::string board) {
  return {tm.call("syncPlayerList", hand), tm.call("DistributeCards", holes, 0, board),
          tm.call("FirstTurn")};
}

TEST(TableRefusals, ABadCallFromTheMasterChangesNothingAnywhere) {
  // The seat cases depend on the order of checks in AddNewPlayer. "99@8" fails on the id before
  // the unknown player is noticed, "99@5" passes the range and fails on the room, and "2@5" gets
  // as far as the check for a seated player.
  const RefusalCase cases[] = {
      {"hole cards that do not parse",
       [](TableManager& t) { return deal(t, "0@1@", "0@x@2$1@3@4$", "5@6@7@8@9"); },
       "TableManager: DistributeCards refused: a card text does not parse"},
      {"a card index out of range",
       [](TableManager& t) { return deal(t, "0@1@", "0@52@2$1@3@4$", "5@6@7@8@9"); },
       "TableManager: DistributeCards refused: card index out of range"},
      {"a card dealt twice",
       [](TableManager& t) { return deal(t, "0@1@", "0@1@2$1@3@4$", "5@6@7@8@1"); },
       "TableManager: DistributeCards refused: a card is dealt twice"},
      {"a deal list that does not parse",
       [](TableManager& t) { return deal(t, "0@a@", "0@1@2$1@3@4$", "5@6@7@8@9"); },
       "TableManager: syncPlayerList refused: the deal list does not parse"},
      {"a seat text that does not parse",
       [](TableManager& t) { return std::vector{t.call("AddNewPlayer", "7")}; },
       "TableManager: AddNewPlayer refused: the new seat text does not parse"},
      {"a table id out of range",
       [](TableManager& t) { return std::vector{t.call("AddNewPlayer", "99@8")}; },
       "TableManager: AddNewPlayer refused: table id out of range"},
      {"a player not in the room",
       [](TableManager& t) { return std::vector{t.call("AddNewPlayer", "99@5")}; },
       "TableManager: AddNewPlayer refused: the player is not in the room"},
      {"a player seated already",
       [](TableManager& t) { return std::vector{t.call("AddNewPlayer", "2@5")}; },
       "TableManager: AddNewPlayer refused: the player is seated already"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableWorld w;
    // With 100 chips neither player can be dealt in, so the table does not start a hand of its own
    // that would disturb the checks below.
    w.seat("a", 100);
    w.seat("b", 100);
    w.step(5);
    auto before = seats_of(*w[1].tm());
    platform::LogCapture log;
    auto* tm = w[0].tm();
    tm->send_unit(platform::net::RpcMode::via_room, c.calls(*tm));
    w.step(5);
    // A call through the room also comes back to its sender, so both clients log the refusal.
    EXPECT_EQ(log.count(c.log), 2u);
    for (auto& p : w.players()) {
      EXPECT_FALSE(p->tm()->IscardsDistributed);
      EXPECT_EQ(seats_of(*p->tm()), before);
    }
  }
}

// At a table of four the ids run from 0 to 3, so 4 is the first one out of range, and 1 belongs to
// the second player. Both checks come before the one for a seated player, so the log is the same
// whether or not the real seat has landed first.
TEST(TableRefusals, AnAddNewPlayerWithATakenOrOutOfRangeIdIsRefused) {
  TableWorld w({.max_players = 4});
  w.seat("a", 100);
  w.seat("b", 100);
  TablePlayer& c = w.add("c", 100);
  w.step(1);
  // Mimic a second master message for c before the real one lands.
  platform::LogCapture log;
  const std::string n = std::to_string(c.net().local_number());
  w[0].tm()->rpc_via_room("AddNewPlayer", n + "@1");
  w[0].tm()->rpc_via_room("AddNewPlayer", n + "@4");
  ASSERT_TRUE(w.step_until([&] { return w.all_seated(); }));
  // Three clients log it, the newcomer included: its copy of the call is checked in turn like the
  // others.
  EXPECT_EQ(log.count("TableManager: AddNewPlayer refused: table id taken"), 3u);
  EXPECT_EQ(log.count("TableManager: AddNewPlayer refused: table id out of range"), 3u);
  for (auto& p : w.players())
    EXPECT_EQ(p->tm()->entry_of(p->tm()->newPlayersList, c.net().local_number())->tableId, 2);
}

// The deal itself is well formed, so the sender is the only reason for it to be dropped. The drop
// happens in the network layer, before any TableManager method runs.
TEST(TableRefusals, ADealCallFromAClientThatIsNotMasterIsIgnoredEverywhere) {
  TableWorld w;
  w.seat("a", 100);
  w.seat("b", 100);
  w.step(5);
  platform::LogCapture log;
  auto* tm = w[1].tm();
  tm->send_unit(platform::net::RpcMode::via_room, deal(*tm, "0@1@", "0@1@2$1@3@4$", "5@6@7@8@9"));
  w.step(5);
  EXPECT_GE(
      log.count("net: call 'syncPlayerList' on object 1 from player 2 dropped: sender not allowed"),
      2u);
  for (auto& p : w.players()) EXPECT_FALSE(p->tm()->IscardsDistributed);
}

struct SyncCase {
  const char* name;
  std::string hands;  // hand list text; empty: absent
  table_messages::TableFigures figures;
  const char* log;
};

// Starts from the default figures with privousStack at 200 and applies one change, so a case is
// refused for that change and nothing else.
table_messages::TableFigures figures_with(void (*change)(table_messages::TableFigures&)) {
  table_messages::TableFigures f;
  f.privousStack = 200;
  change(f);
  return f;
}

TEST(TableRefusals, ANewcomerRefusesABadSyncAndTakesTheNextGoodOne) {
  using F = table_messages::TableFigures;
  // The turn case needs both flags set, because the turn is checked only while a dealt hand is
  // running. The small boot case uses 8, the first id past a table of eight.
  const SyncCase cases[] = {
      {"a turn outside the hand list", "0@1@", figures_with([](F& f) {
         f.isRoundStared = f.IscardsDistributed = true;
         f.realTurnId = 5;
       }),
       "TableManager: SyncFirstTime refused: the turn is outside the hand list"},
      {"a betting round out of range", "", figures_with([](F& f) { f.roundNumber = 9; }),
       "TableManager: SyncFirstTime refused: a table figure out of range"},
      {"a negative pot", "", figures_with([](F& f) { f.potMoney = -5; }),
       "TableManager: SyncFirstTime refused: a table figure out of range"},
      {"a marker off the table", "", figures_with([](F& f) { f.markerTableId = -100; }),
       "TableManager: SyncFirstTime refused: a table figure out of range"},
      {"a small boot off the table", "", figures_with([](F& f) { f.smallbootTableId = 8; }),
       "TableManager: SyncFirstTime refused: a table figure out of range"},
      {"a negative stake", "", figures_with([](F& f) { f.currentStack = -1; }),
       "TableManager: SyncFirstTime refused: stakes out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableWorld w;
    TablePlayer& a = w.seat("a", 1000);
    w.seat("b", 1000);
    w.step(5);
    // The master sees the join late: the bad sync reaches the newcomer first.
    w.stall(a, 1 << 20);
    TablePlayer& n = w.add("c", 1000);
    // Waits for the deck as well as the room; without a deck the sync would be held and not
    // refused straight away.
    ASSERT_TRUE(w.step_until([&] { return n.net().in_room() && n.tm() && n.tm()->cards; }));
    platform::LogCapture log;
    a.tm()->rpc_to(n.net().local_number(), "SyncFirstTime", std::string("1@0@FF@FF$"),
                   c.hands.empty() ? std::optional<std::string>() : c.hands,
                   std::string("FF@FF@FF@FF@FF"), table_messages::write_table_figures(c.figures),
                   std::string("1@0@FF@FF$2@1@FF@FF$"));
    w.step(5);
    // Sent to the newcomer alone, so one refusal is expected, not one per client.
    EXPECT_EQ(log.count(c.log), 1u);
    // A refused sync must leave the client waiting with its starting figures, or the good sync
    // later would be ignored as no longer needed.
    EXPECT_TRUE(n.tm()->awaiting_sync());
    EXPECT_EQ(n.tm()->roundNumber, 1);
    EXPECT_EQ(n.tm()->potMoney, 0);
    // Releasing the master lets it handle the join at last and send its own sync, after which no
    // difference between the clients may remain.
    w.stall(a, 0);
    ASSERT_TRUE(w.step_until([&] { return w.all_seated(); }, 200));
    w.step(10);
    EXPECT_EQ(testing::differences(w), "");
  }
}

// One set of room properties and whether the player may stay. The boot is a generic value because
// it can arrive as text or as a number.
struct RoomCase {
  const char* name;
  int max_players;
  platform::net::Value type;
  bool stays;
};

TEST(TableStart, TheRoomsBootAndSizeAreCheckedBeforePlay) {
  // Each bad row has one fault: 1000001 is just past the limit, and the table of 5 has a valid
  // boot, so its size alone turns the player away.
  const RoomCase cases[] = {
      {"a boot of 100 at a table of 6", 6, std::string("100"), true},
      {"a boot given as a number", 4, int32_t{50}, true},
      {"a boot that is not a number", 8, std::string("ten"), false},
      {"a boot of 0", 8, std::string("0"), false},
      {"a boot above a million", 8, std::string("1000001"), false},
      {"a table of 5", 5, std::string("100"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableWorld w({.max_players = c.max_players, .type = c.type});
    platform::LogCapture log;
    TablePlayer& p = w.add("a", 100);
    w.step(10);
    EXPECT_EQ(p.net().in_room(), c.stays);
    if (c.stays) {
      EXPECT_EQ(p.tm()->BigBootMoney, 2 * p.tm()->SmallBootMoney);
      // Before any bet the previous stake equals the big boot, which is twice the small one.
      EXPECT_EQ(p.tm()->privousStack, p.tm()->BigBootMoney);
    } else {
      EXPECT_TRUE(log.contains_substring("TableManager: leaving the room: "));
      EXPECT_EQ(p.engine().scene()->name(), "Menu");
    }
  }
}

// The first half loads the table scene on an engine with no network client and must end up in the
// menu. The second half has a connection but no seat template: the scene runs on and logs the
// error, and the local seat stays null.
TEST(TableStart, WithoutAConnectionTheMenuLoadsAndWithoutTemplateAnErrorIsLogged) {
  platform::Engine e;
  e.register_scene("Menu", [](platform::Scene&) {});
  scenes::register_table_scene(e);
  e.load_scene("Table");
  EXPECT_EQ(e.scene()->name(), "Menu");

  platform::LogCapture log;
  TableWorld w({.seat_template = false});
  TablePlayer& p = w.add("a", 100);
  w.step(5);
  EXPECT_TRUE(
      log.contains("TableManager: the seat template is not set; the local player gets no seat"));
  EXPECT_EQ(p.seat(), nullptr);
}

TEST(TableStart, TheStartLogsTheSeatCreationAndTheFirstFrameLookup) {
  // Capture begins before the world is built, because the messages checked here are written while
  // the scene starts.
  platform::LogCapture log;
  TableWorld w;
  w.seat("a", 100);
  w.step(2);
  EXPECT_TRUE(log.contains("We are Instantiating LocalPlayer from Table"));
  EXPECT_TRUE(log.contains("my table Id : 0"));
  EXPECT_EQ(w[0].feedback.count(SoundCue::buttonSound), 1u);
  EXPECT_EQ(w[0].tm()->SmallBootMoney, 100);
  // Exact comparison works because both sides are the same float constant, with no arithmetic in
  // between.
  EXPECT_EQ(w[0].seat()->game_object().local_scale().x, 0.8f);
}

}  // namespace
}  // namespace table
