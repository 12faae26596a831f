// The preference store keeps numbers and texts apart and survives a crash.
#include "platform/prefs.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace platform {
namespace {

std::string temp_db(const std::string& tag) {
  // The process id keeps parallel runs apart. The folder is removed and not recreated, so the
  // store's constructor has to make it.
  auto dir = std::filesystem::temp_directory_path() / ("poker-prefs-" + tag + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  return (dir / "prefs.sqlite").string();
}

// Holds a factory and not a store, so each test starts with an instance of its own.
struct StoreKind {
  const char* name;
  std::function<std::unique_ptr<PrefStore>()> make;
};

class PrefStoreContract : public ::testing::TestWithParam<StoreKind> {};

TEST_P(PrefStoreContract, NumbersAndTextsAreKeptApart) {
  auto store = GetParam().make();
  store->set_int("Chips", 5000);
  store->set_string("Age", "25");
  EXPECT_EQ(store->get_int("Chips"), 5000);
  EXPECT_EQ(store->get_string("Chips", "none"), "none");
  EXPECT_EQ(store->get_int("Age", -1), -1);
  EXPECT_EQ(store->get_string("Age"), "25");
  // Overwriting with the other type must drop the number 5000, so the numeric read below falls
  // back to 7.
  store->set_string("Chips", "text now");
  EXPECT_EQ(store->get_int("Chips", 7), 7);
  EXPECT_EQ(store->get_string("Chips"), "text now");
}

TEST_P(PrefStoreContract, AbsentKeysReadAsTheirDefaultsAndKeysAreCaseSensitive) {
  auto store = GetParam().make();
  store->set_string("UserName", "ann");
  // Differs from the stored key only in the case of one letter, so a case-insensitive lookup would
  // return "ann".
  EXPECT_EQ(store->get_string("Username"), "");
  EXPECT_EQ(store->get_int("isLogin"), 0);
  EXPECT_FALSE(store->has_key("IsSoundOn"));
  EXPECT_TRUE(store->has_key("UserName"));
}

TEST_P(PrefStoreContract, WholeRangeOfNumbersAndArbitraryTextRoundTrip) {
  auto store = GetParam().make();
  store->set_int("min", INT32_MIN);
  store->set_int("max", INT32_MAX);
  // The length is given because the literal has a NUL after its first letter; without it the
  // string would stop at "a". The quotes and SQL show that values are bound and never pasted into
  // a statement.
  const std::string odd("a\0b'\"; DROP TABLE prefs; --", 27);
  store->set_string("odd", odd);
  EXPECT_EQ(store->get_int("min"), INT32_MIN);
  EXPECT_EQ(store->get_int("max"), INT32_MAX);
  EXPECT_EQ(store->get_string("odd"), odd);
}

TEST_P(PrefStoreContract, DeleteAllErasesEveryKey) {
  auto store = GetParam().make();
  store->set_int("Chips", 1);
  store->set_string("IsSoundOn", "true");
  store->delete_all();
  EXPECT_FALSE(store->has_key("Chips"));
  EXPECT_FALSE(store->has_key("IsSoundOn"));
}

// Runs each contract test once per store. The SQLite tests of one process share a path, which
// temp_db() clears each time; the last argument puts the kind into the test name.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PrefStoreContract,
    ::testing::Values(StoreKind{"memory", [] { return std::make_unique<MemoryPrefStore>(); }},
                      StoreKind{"sqlite",
                                [] { return std::make_unique<SqlitePrefStore>(temp_db("contract")); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs `writes` on the store at `path` in a child that then ends with no
// destructor and no close, like a killed process; the store as it was left.
std::unique_ptr<SqlitePrefStore> after_crash(const std::string& path,
                                             const std::function<void(SqlitePrefStore&)>& writes) {
  // The parent opens its store only after the child has ended, because a SQLite connection must
  // not be carried across a fork.
  const pid_t child = fork();
  if (child == 0) {
    SqlitePrefStore store(path);
    writes(store);
    _exit(0);
  }
  int status = 0;
  // A failed fork or a child ended by a signal gives nullptr, which the callers' ASSERT_TRUE turns
  // into a test failure.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return nullptr;
  return std::make_unique<SqlitePrefStore>(path);
}

TEST(SqlitePrefStore, WriteThatReturnedSurvivesACrashOfTheProcess) {
  // The path is built in the parent before the fork, so both processes use the same one although
  // it contains a process id.
  auto reopened = after_crash(temp_db("crash"), [](SqlitePrefStore& store) {
    store.set_int("Chips", 4950);
    store.set_string("UserName", "ann");
  });
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->get_int("Chips"), 4950);
  EXPECT_EQ(reopened->get_string("UserName"), "ann");
}

TEST(SqlitePrefStore, GroupedWritesCommitTogetherOrNotAtAll) {
  auto reopened = after_crash(temp_db("group"), [](SqlitePrefStore& store) {
    store.set_int("Chips", 5000);
    {
      // This guard is dropped at the end of the block, which commits 4800 and the win together.
      const auto together = store.group_writes();
      store.set_int("Chips", 4800);
      store.set_int("Wins", 1);
    }
    const auto together = store.group_writes();
    store.set_int("Chips", 4600);  // the crash comes inside this group
    // Ending the process here skips the destructor of `together`, which would have committed 4600.
    // The reopened store must therefore show 4800.
    _exit(0);
  });
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->get_int("Chips"), 4800);
  EXPECT_EQ(reopened->get_int("Wins"), 1);
}

TEST(SqlitePrefStore, UnopenablePathIsAClearError) {
  // Directories cannot be created under /proc, so the constructor's open fails and throws.
  EXPECT_THROW(SqlitePrefStore("/proc/no/such/dir/prefs.sqlite"), std::runtime_error);
}

}  // namespace
}  // namespace platform
