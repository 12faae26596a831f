// poker: the game client. A window that draws the menu and the table, takes
// mouse, touch and keyboard input and plays sound; or, with --headless, the
// same game without a window. Every flag has an environment variable.
#include <SDL.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "apps/client/game_client.h"
#include "apps/poker_demo.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "platform/prefs.h"
#include "platform/render/layout.h"
#include "platform/render/mixer_audio.h"
#include "platform/render/window.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) {
  g_stop = 1;
}

using Clock = std::chrono::steady_clock;
const Clock::time_point g_started = Clock::now();

double ms_since_start() {
  return std::chrono::duration<double, std::milli>(Clock::now() - g_started).count();
}

bool parse_size(const std::string& text, int& w, int& h) {
  return std::sscanf(text.c_str(), "%dx%d", &w, &h) == 2 && w >= 320 && h >= 180 && w <= 16384 &&
         h <= 16384;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"poker: Texas Hold'em against the players of the room service"};
  client::ClientSettings settings;
  std::string size = "1280x720", screenshot, log_level = "warning";
  std::string assets = POKER_DEFAULT_ASSET_DIR, layouts_dir = POKER_DEFAULT_LAYOUT_DIR,
              fonts = POKER_DEFAULT_FONT_DIR;
  bool fullscreen = false, headless = false, software = false;
  double screenshot_after = 0, quit_after = 0;
  int practice = 0;
  app.add_option("--accounts-url", settings.accounts_url, "the account service's base URL")
      ->envname("POKER_ACCOUNTS_URL")
      ->capture_default_str();
  app.add_option("--rooms", settings.rooms_address, "the room service's address (ws:// or wss://)")
      ->envname("POKER_ROOMS_URL")
      ->capture_default_str();
  app.add_option("--ca-file", settings.ca_file,
                 "extra trusted certificates (PEM) for https and wss")
      ->envname("POKER_CA_FILE");
  app.add_option("--data-dir", settings.data_dir,
                 "the preference store's and the log's folder (default: the user's data folder)")
      ->envname("POKER_DATA_DIR");
  app.add_option("--size", size, "window size, WIDTHxHEIGHT")
      ->envname("POKER_WINDOW_SIZE")
      ->capture_default_str();
  app.add_flag("--fullscreen", fullscreen, "full screen on the desktop's resolution")
      ->envname("POKER_FULLSCREEN");
  app.add_flag("--headless", headless, "no window: the same game, stepped in real time")
      ->envname("POKER_HEADLESS");
  app.add_option("--screenshot", screenshot,
                 "draw one frame of the current scene to this PNG, then go on");
  app.add_option("--screenshot-after", screenshot_after, "seconds of play before the screenshot")
      ->capture_default_str();
  app.add_option("--quit-after", quit_after, "quit after this many seconds of play (0: never)")
      ->capture_default_str();
  app.add_option("--practice", practice,
                 "a practice table with no servers: you and N-1 practice players (2 to 8)")
      ->check(CLI::Range(2, 8));
  app.add_flag("--software", software, "SDL's software renderer")
      ->envname("POKER_SOFTWARE_RENDERER");
  app.add_option("--assets", assets, "the generated art (cards, sprites, sounds)")
      ->envname("POKER_ASSETS")
      ->capture_default_str();
  app.add_option("--layouts", layouts_dir, "the scenes' layout files")
      ->envname("POKER_LAYOUTS")
      ->capture_default_str();
  app.add_option("--fonts", fonts, "the DejaVu fonts")
      ->envname("POKER_FONTS")
      ->capture_default_str();
  app.add_option("--log-level", log_level, "console log level: debug, warning, error or off")
      ->envname("POKER_LOG_LEVEL")
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  int width = 0, height = 0;
  if (!parse_size(size, width, height)) {
    std::fprintf(stderr, "poker: --size wants WIDTHxHEIGHT of at least 320x180, not \"%s\"\n",
                 size.c_str());
    return 2;
  }
  platform::set_console_log_level(log_level == "warning" ? "warn"
                                  : log_level == "error" ? "err"
                                                         : log_level);

  // The log lives beside the preference store.
  const std::string data_dir =
      settings.data_dir.empty() ? platform::user_data_dir() : settings.data_dir;
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  const std::string log_file = (std::filesystem::path(data_dir) / "poker.log").string();
  if (!platform::add_log_file(log_file))
    std::fprintf(stderr, "poker: cannot write the log %s\n", log_file.c_str());
  platform::log_debug("poker: starting; data folder {}", data_dir);

  platform::render::LayoutSet layouts;
  try {
    layouts = platform::render::LayoutSet::load(layouts_dir, {"Menu", "Table"});
  } catch (const platform::render::LayoutError& e) {
    std::fprintf(stderr, "poker: %s\n", e.what());
    return 1;
  }

  std::unique_ptr<poker_app::DemoTable> demo;
  std::unique_ptr<client::GameClient> own;
  try {
    if (practice > 0) {
      demo = std::make_unique<poker_app::DemoTable>(practice, assets);
    } else {
      own = std::make_unique<client::GameClient>(settings);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "poker: %s\n", e.what());
    return 1;
  }
  client::GameClient& game = demo ? demo->person() : *own;
  platform::Engine& engine = game.engine();
  engine.pictures().set_root(assets);

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  engine.add_poller([&engine] {
    if (g_stop) engine.quit();
  });

  const platform::render::AssetPaths paths{assets, fonts};
  std::unique_ptr<platform::render::MixerAudio> mixer;
  std::unique_ptr<platform::render::Window> window;
  if (!headless) {
    platform::render::WindowOptions wo;
    wo.width = width;
    wo.height = height;
    wo.fullscreen = fullscreen;
    wo.software = software;
    window = std::make_unique<platform::render::Window>(engine, layouts, paths, wo);
    std::string error;
    if (!window->open(error)) {
      std::fprintf(stderr, "poker: %s (try --headless)\n", error.c_str());
      return 1;
    }
    std::string why;
    mixer = platform::render::MixerAudio::open(assets + "/sounds", why);
    if (mixer) {
      engine.set_audio(std::move(mixer));
    } else {
      platform::log_warning("poker: {}; the game runs silent", why);
    }
  }

  // The screenshot and the planned quit, timed on the game's clock.
  bool shot = screenshot.empty();
  engine.add_poller([&] {
    if (!shot && engine.time() >= screenshot_after) {
      shot = true;
      const bool ok = window ? window->screenshot(screenshot)
                             : platform::render::render_to_png(engine, layouts, paths, width,
                                                               height, screenshot);
      if (ok)
        platform::log_debug("poker: screenshot written to {}", screenshot);
      else
        std::fprintf(stderr, "poker: could not write the screenshot %s\n", screenshot.c_str());
    }
    if (quit_after > 0 && engine.time() >= quit_after) engine.quit();
  });

  if (demo)
    demo->start();
  else
    game.start();

  if (window) {
    bool first = true;
    window->set_after_present([&first] {
      if (!first) return;
      first = false;
      platform::log_debug("poker: first frame {:.0f} ms after start", ms_since_start());
    });
    window->run();
  } else {
    platform::run_main_loop(engine, [] { return g_stop != 0; });
  }
  platform::log_debug("poker: stopped");
  window.reset();
  return 0;
}
