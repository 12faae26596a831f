// poker-bot: headless players. Each bot signs in (or registers) with the
// account kept in its own data folder, presses play now with the given boot
// and table size, and plays; all bots of the process run on this thread.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <random>

#include "apps/bot/bot_runner.h"
#include "platform/log.h"
#include "platform/prefs.h"

namespace {

// Set by the first signal and handed to the runner, which takes it as its request to stop.
std::atomic<bool> g_stop{false};
std::atomic<int> g_signals{0};

// Does no more than touch atomics and call _Exit, because little else may be called from a signal
// handler. Signals of both kinds share one count, so SIGTERM after SIGINT ends the process at
// once.
void on_signal(int) {
  g_stop = true;
  // A second Ctrl-C does not wait for the deals in play to end.
  if (++g_signals >= 2) std::_Exit(130);
}

}  // namespace

// Settings come in layers: the values set here, then each option's environment variable, then the
// command line, which wins. The variables must have their defaults before the options are added,
// because capture_default_str copies the current value into the help text.
int main(int argc, char** argv) {
  client::ClientSettings cs = client::settings_from_env();
  bot::PlaySettings play;
  bot::RunSettings run;
  int count = 1, first = 1, seats = 4;
  int32_t boot = 100;
  std::string style = "tight", data_dir, prefix = "bot", log_level = "error";
  uint64_t seed = 0;

  CLI::App app{"poker-bot: headless players that sign in and play at the poker tables"};
  app.add_option("--accounts-url", cs.accounts_url, "the account service's base URL")
      ->envname("POKER_ACCOUNTS_URL")
      ->capture_default_str();
  app.add_option("--rooms", cs.rooms_address, "the room service's address")
      ->envname("POKER_ROOMS_URL")
      ->capture_default_str();
  app.add_option("--ca-file", cs.ca_file, "extra trusted certificates (PEM) for https and wss")
      ->envname("POKER_CA_FILE");
  app.add_option("--data", data_dir,
                 "folder of the bots' own folders (accounts and device stores); default: "
                 "poker-bots in the user's data folder")
      ->envname("POKER_BOT_DATA");
  app.add_option("--count", count, "bots in this process")
      ->envname("POKER_BOT_COUNT")
      ->check(CLI::Range(1, 2000))
      ->capture_default_str();
  // With --name bot, --first 11 and --count 3 the folders are bot-11, bot-12 and bot-13. Processes
  // that share a data folder need ranges that do not overlap, or two bots would use one account.
  app.add_option("--first", first, "number of the first bot's folder (<name>-<number>)")
      ->envname("POKER_BOT_FIRST")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  app.add_option("--name", prefix, "user-name prefix and folder name of the bots")
      ->envname("POKER_BOT_NAME")
      ->capture_default_str();
  app.add_option("--boot", boot, "small boot of the table to play at (100 to 1000, in hundreds)")
      ->envname("POKER_BOT_BOOT")
      ->check(CLI::Range(100, 1000))
      ->capture_default_str();
  // These are the three sizes the menu driver can pick in the drop-down.
  app.add_option("--size", seats, "seats at the table: 4, 6 or 8")
      ->envname("POKER_BOT_SIZE")
      ->check(CLI::IsMember({4, 6, 8}))
      ->capture_default_str();
  app.add_option("--style", style, "tight, loose or aggressive")
      ->envname("POKER_BOT_STYLE")
      ->check(CLI::IsMember({"tight", "loose", "aggressive"}))
      ->capture_default_str();
  app.add_option("--think", play.think_seconds, "think delay before a press, seconds")
      ->envname("POKER_BOT_THINK")
      ->check(CLI::Range(0.0, 100.0))
      ->capture_default_str();
  app.add_option("--think-spread", play.think_spread,
                 "random spread of the think delay, as a share of it (0 to 1)")
      ->envname("POKER_BOT_THINK_SPREAD")
      ->check(CLI::Range(0.0, 1.0))
      ->capture_default_str();
  app.add_option("--samples", play.samples, "Monte Carlo samples of each decision")
      ->envname("POKER_BOT_SAMPLES")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  app.add_option("--deals", run.deals,
                 "stop once every bot has seen this many deals end (0: no limit)")
      ->envname("POKER_BOT_DEALS")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--seconds", run.seconds, "stop after this many seconds (0: no limit)")
      ->envname("POKER_BOT_SECONDS")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--speed", run.speed,
                 "game seconds per real second (above 1 for tests and load runs)")
      ->envname("POKER_BOT_SPEED")
      ->check(CLI::Range(0.1, 200.0))
      ->capture_default_str();
  app.add_option("--seed", seed, "seed of the bots' decisions (0: random)")
      ->envname("POKER_BOT_SEED");
  app.add_option("--log-level", log_level, "engine log: debug, warning, error or off")
      ->envname("POKER_BOT_LOG_LEVEL")
      ->check(CLI::IsMember({"debug", "warning", "error", "off"}))
      ->capture_default_str();
  // On --help or a bad value this macro returns from main, so the code below only sees values that
  // passed the checks.
  CLI11_PARSE(app, argc, argv);
  // Counting deals makes no sense at a table that can deal no more.
  if (run.deals > 0) run.idle_seconds = 300;

  platform::set_console_log_level(log_level);
  // Still empty only when neither the option nor its environment variable gave a folder.
  if (data_dir.empty())
    data_dir = (std::filesystem::path(platform::user_data_dir()) / "poker-bots").string();
  // Two 32-bit draws fill the low and high halves of the seed. Since 0 asks for a random seed, it
  // cannot be chosen as a fixed one.
  if (seed == 0) seed = std::random_device{}() | (uint64_t{std::random_device{}()} << 32);
  // The optional is read without a test because the --style check admits just the three names
  // parse_style knows. A name added to the check must be added there too.
  play.style = *bot::parse_style(style);

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Writing to a connection the other side has closed then fails with an error instead of ending
  // the whole process and every bot in it.
  signal(SIGPIPE, SIG_IGN);

  // An exception from making or running the bots ends them all: the runner is destroyed on the way
  // out, the message goes to stderr and the exit status is 1.
  try {
    bot::BotRunner runner(run);
    for (int i = 0; i < count; ++i) {
      bot::BotOptions o;
      o.name_prefix = prefix;
      o.data_dir =
          (std::filesystem::path(data_dir) / (prefix + "-" + std::to_string(first + i))).string();
      o.client = cs;
      o.boot = boot;
      o.seats = seats;
      o.play = play;
      // Each bot gets its own stream of random numbers: seed 7 gives 7, 1000010 and 2000013 to the
      // first three. The step follows the index in this process, not the folder number, so two
      // processes given the same --seed repeat the same seeds whatever --first says.
      o.play.seed = seed + static_cast<uint64_t>(i) * 1000003;
      // The runner takes ownership of the bot.
      runner.add(std::make_unique<bot::Bot>(std::move(o)));
    }
    std::printf("poker-bot: %d bot%s for %s tables of %d (boot %d), accounts %s, rooms %s\n", count,
                count == 1 ? "" : "s", style.c_str(), seats, boot, cs.accounts_url.c_str(),
                cs.rooms_address.c_str());
    // Output to a file or pipe is buffered in blocks, so without the flush this line could stay
    // unseen for the whole run, and _Exit on a second signal would lose it.
    std::fflush(stdout);
    // Holds this thread until the run is over, by a signal or by one of the limits in the run
    // settings.
    runner.run(g_stop);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "poker-bot: %s\n", e.what());
    return 1;
  }
  return 0;
}
