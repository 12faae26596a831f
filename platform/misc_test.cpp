// Random sources, pictures by name, reachability and the log capture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/device.h"
#include "platform/log.h"
#include "platform/random.h"

namespace platform {
namespace {

TEST(Random, SeededSourceRepeatsItsSequenceAndStaysInRange) {
  SeededRandom a(42), b(42), c(43);
  std::vector<int> sa, sb, sc;
  for (int i = 0; i < 200; ++i) {
    sa.push_back(a.uniform_int(0, 51));
    sb.push_back(b.uniform_int(0, 51));
    sc.push_back(c.uniform_int(0, 51));
  }
  // The same seed must give the same 200 draws. The neighbouring seed 43 needs to differ in just
  // one of them.
  EXPECT_EQ(sa, sb);
  EXPECT_NE(sa, sc);
  for (int v : sa) EXPECT_TRUE(v >= 0 && v <= 51);
}

TEST(Random, EverySourceCoversBothEndsOfItsRange) {
  SodiumRandom sodium;
  SeededRandom seeded(7);
  for (RandomSource* r : std::initializer_list<RandomSource*>{&sodium, &seeded}) {
    std::set<int> seen;
    // With uniform draws the chance that one given value of the ten stays unseen is 0.9 to the
    // power 2000, practically zero, so the unseeded source does not make the test flaky.
    for (int i = 0; i < 2000; ++i) seen.insert(r->uniform_int(1000, 1009));
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_EQ(*seen.begin(), 1000);
    EXPECT_EQ(*seen.rbegin(), 1009);
    EXPECT_EQ(r->uniform_int(5, 5), 5);
  }
}

TEST(PictureStore, FolderListsFilesAndInMemoryPicturesAndTheLaterNameWins) {
  const auto root = std::filesystem::temp_directory_path() / "poker-pictures-test";
  // Files left by an earlier run would change the exact count expected below.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "Deck1");
  std::ofstream(root / "Deck1" / "AS.png") << "x";
  std::ofstream(root / "Deck1" / "notes.txt") << "x";
  PictureStore store;
  store.set_root(root.string());
  store.add("Deck1", "AS");
  store.add("Deck1", "FF");
  auto all = store.load_folder("Deck1");
  // The three are the file AS.png and the in-memory AS and FF. The text file is not a picture, and
  // the two entries named AS are both listed.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->name, "AS");
  EXPECT_FALSE(all[0]->path.empty());
  Picture as = store.find("Deck1", "AS");
  ASSERT_TRUE(as);
  EXPECT_TRUE(as->path.empty());  // the in-memory one came later
  EXPECT_FALSE(store.find("Deck1", "KD"));
  EXPECT_TRUE(store.load_folder("Nowhere").empty());
}

TEST(Device, PinnedReachabilityOverridesTheSystem) {
  Device d;
  d.pin_reachability(Reachability::not_reachable);
  EXPECT_EQ(d.reachability(), Reachability::not_reachable);
  d.pin_reachability(Reachability::via_carrier_network);
  EXPECT_EQ(d.reachability(), Reachability::via_carrier_network);
  d.vibrate();
  EXPECT_EQ(d.vibration_count(), 1);
}

TEST(Log, CaptureSeesExactLinesWithTheirLevels) {
  LogCapture outer;
  {
    LogCapture inner;
    log_debug("my table Id : {}", 3);
    log_error("boom");
    EXPECT_TRUE(inner.contains("my table Id : 3"));
    // Index 1 is the second line, as the debug line was captured too although the console starts
    // at warn.
    EXPECT_EQ(inner.entries().at(1).level, LogLevel::error);
  }
  log_warning("after");
  // The outer capture also got both lines logged while the inner one lived, and goes on recording
  // after the inner one is gone.
  EXPECT_EQ(outer.lines(), (std::vector<std::string>{"my table Id : 3", "boom", "after"}));
  EXPECT_EQ(outer.count("boom"), 1u);
}

}  // namespace
}  // namespace platform
