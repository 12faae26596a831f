/*
 * Runs the deck component inside a real engine, with a fake table as the receiver. A test first
 * adds pictures to the folder, then calls load(), which registers the scene and steps one frame so
 * that the deck is built. The order matters, because the folder is read during that frame.
 * Afterwards the tests compare the records, the pointers and the log.
 */
#include "cards/card_date.h"

#include <gtest/gtest.h>

#include "platform/engine.h"
#include "platform/log.h"

namespace cards {
namespace {

// Records the pointer it is given, so a test can check that the table got the component's array
// and not a copy.
struct FakeTable : DeckReceiver {
  Deck* cards = nullptr;
  void set_cards(Deck* deck) override { cards = deck; }
};

// A table scene holding only the deck component, wired to a fake table.
class DeckBuild : public ::testing::Test {
 protected:
  void add_all_pictures() {
    for (std::string_view code : kDeckCodes) engine.pictures().add("Deck1", code);
  }
  CardDate& load() {
    // The callback stores the component in date and sets tb before the first step, since the build
    // passes the deck on in that frame.
    engine.register_scene("Table", [this](platform::Scene& scene) {
      date = &scene.create_object("Deck").add_component<CardDate>();
      date->tb = &table;
    });
    engine.load_scene("Table");
    engine.step();  // first frame: the deck build
    return *date;
  }

  platform::Engine engine;
  FakeTable table;
  CardDate* date = nullptr;
};

TEST_F(DeckBuild, HandsTheComponentsOwnArrayToTheTable) {
  add_all_pictures();
  CardDate& d = load();
  ASSERT_EQ(table.cards, &d.cards);
  EXPECT_EQ((*table.cards)[52].cardValue, "FF");
  for (int i = 0; i < kDeckSize; ++i) {
    const CardDetail& c = d.cards[i];
    EXPECT_EQ(c.cardValue, kDeckCodes[i]);
    ASSERT_TRUE(c.cardImage) << i;
    EXPECT_EQ(c.cardImage->name, c.cardValue);
    EXPECT_EQ(c.cardOwnerID, 0);
  }
  EXPECT_EQ(d.sprites.size(), 53u);
}

TEST_F(DeckBuild, LooksCardsUpByIndexAndByCodeToTheSameRecord) {
  add_all_pictures();
  CardDate& d = load();
  // 13 x 3 (spades) + 12 - 2: the queen of spades sits at 49, the king at 50.
  EXPECT_EQ(d.find_card("QS"), d.card_at(49));
  EXPECT_EQ(d.find_card("KS"), d.card_at(50));
  EXPECT_EQ(d.find_card("KS"), &d.cards[50]);
  EXPECT_EQ(d.find_card("FF"), d.card_at(52));
  EXPECT_EQ(d.find_card("1S"), nullptr);
  EXPECT_EQ(d.card_at(-1), nullptr);
  EXPECT_EQ(d.card_at(53), nullptr);
}

TEST_F(DeckBuild, LetsTheLaterOfTwoSameNamedPicturesWin) {
  add_all_pictures();
  // "AS" is now in the folder twice under one name, so only the path shows which picture was
  // taken.
  engine.pictures().add("Deck1", "AS", "second-ace.png");
  CardDate& d = load();
  ASSERT_TRUE(d.cards[51].cardImage);
  EXPECT_EQ(d.cards[51].cardImage->path, "second-ace.png");
}

TEST_F(DeckBuild, LeavesAMissingPictureEmptyAndBuildsTheRest) {
  for (std::string_view code : kDeckCodes)
    if (code != "10H") engine.pictures().add("Deck1", code);
  // The capture has to exist before load(), because the warning is written during the build.
  platform::LogCapture log;
  CardDate& d = load();
  EXPECT_FALSE(d.find_card("10H")->cardImage);
  EXPECT_EQ(d.find_card("10H")->cardValue, "10H");
  EXPECT_TRUE(d.cards[52].cardImage);
  EXPECT_EQ(table.cards, &d.cards);
  EXPECT_TRUE(log.contains("deck: no picture in 'Deck1' for 10H"));
}

TEST_F(DeckBuild, BuildsFromCardNamesWhenThePictureFolderIsEmpty) {
  platform::LogCapture log;
  CardDate& d = load();
  EXPECT_EQ(d.cards[0].cardValue, "2D");
  EXPECT_EQ(d.cards[52].cardValue, "FF");
  EXPECT_FALSE(d.cards[0].cardImage);
  // Only the start of the list is matched, as the message goes on to name the other missing codes.
  EXPECT_TRUE(log.contains_substring("deck: no picture in 'Deck1' for 2D 3D"));
}

}  // namespace
}  // namespace cards
