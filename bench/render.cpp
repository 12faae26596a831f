// bench/render: the time the renderer takes for one frame of the table scene
// at a table of eight mid-deal, with SDL's software renderer drawing into
// memory (no display): the layout pass and the drawing, while the game runs
// one fixed step between frames (not timed). Prints p50, p99 and the worst.
//
//   build/bin/render_bench [--frames 1000] [--size 1280x720]
//   taskset -c 2 build/bin/render_bench     (one core)
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "apps/poker_demo.h"
#include "platform/log.h"
#include "platform/render/layout.h"
#include "platform/render/window.h"
#include "table/table_manager.h"

int main(int argc, char** argv) {
  int frames = 1000, width = 1280, height = 720;
  std::string png;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) {
      frames = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--size") && i + 1 < argc) {
      std::sscanf(argv[++i], "%dx%d", &width, &height);
    } else if (!std::strcmp(argv[i], "--png") && i + 1 < argc) {
      png = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--frames N] [--size WxH] [--png FILE]\n", argv[0]);
      return 2;
    }
  }
  platform::set_console_log_level("off");
  const auto layouts = platform::render::LayoutSet::load(POKER_SCENES_DIR, {"Menu", "Table"});
  const platform::render::AssetPaths paths{POKER_ASSET_DIR, POKER_FONT_DIR};

  // Eight at the table; the others play, the drawn client sits out its turns.
  poker_app::DemoTable demo(8, paths.art);
  platform::Engine& engine = demo.person().engine();
  demo.start();
  auto in_deal = [&] {
    auto* tm = table::TableManager::Instance(engine);
    return tm && tm->deal_in_play() && tm->currentPlayersList.size() == 8 && tm->roundNumber >= 2;
  };
  for (int i = 0; i < 50 * 120 && !in_deal(); ++i) engine.step();
  if (!in_deal()) {
    std::fprintf(stderr, "render_bench: no deal of eight reached its second round\n");
    return 1;
  }

  TTF_Init();
  IMG_Init(IMG_INIT_PNG);
  SDL_Surface* surface =
      SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_Renderer* r = SDL_CreateSoftwareRenderer(surface);
  std::vector<double> ms;
  {
    platform::render::SceneRenderer scene(engine, r, paths, layouts);
    // A few frames first: pictures, baked slices and texts are made once.
    for (int i = 0; i < 20; ++i) {
      engine.step();
      scene.draw(width, height, {}, 0.5f);
    }
    ms.reserve(frames);
    for (int i = 0; i < frames; ++i) {
      engine.step();
      const auto t0 = std::chrono::steady_clock::now();
      scene.draw(width, height, {}, 0.5f);
      SDL_RenderPresent(r);
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    if (!png.empty()) IMG_SavePNG(surface, png.c_str());
  }
  SDL_DestroyRenderer(r);
  SDL_FreeSurface(surface);
  IMG_Quit();
  TTF_Quit();

  std::sort(ms.begin(), ms.end());
  auto pct = [&](double p) {
    return ms[std::min(ms.size() - 1, static_cast<size_t>(p * ms.size()))];
  };
  std::printf(
      "table of 8 mid-deal, %dx%d, software renderer, %d frames: p50 %.3f ms, p99 %.3f ms, max "
      "%.3f ms\n",
      width, height, frames, pct(0.50), pct(0.99), ms.back());
  return 0;
}
