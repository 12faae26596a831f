// What the renderer's tests share: SDL on its offscreen video driver with the
// software renderer (no display needed), the layouts and the generated art of
// this build, and screenshots compared with the references kept beside the
// tests. POKER_UPDATE_REFERENCES=1 rewrites the references instead
// (platform/render/update-references does it).
#pragma once

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/render/layout.h"
#include "platform/render/window.h"

namespace platform::render::testing {

// Call this before SDL is initialised, since SDL reads these variables when it picks its drivers.
// The final 1 replaces values already in the environment, so a local setting cannot change the
// test's drivers.
inline void use_offscreen_sdl() {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("SDL_RENDER_DRIVER", "software", 1);
}

inline AssetPaths asset_paths() {
  return {POKER_ASSET_DIR, POKER_FONT_DIR};
}

// The set is loaded on the first call and shared by later ones in the same process.
inline const LayoutSet& layouts() {
  static const LayoutSet set = LayoutSet::load(POKER_SCENES_DIR, {"Menu", "Table"});
  return set;
}

// The size must match the stored references, because a comparison stops at once when width or
// height differs. Without vsync, presenting a frame does not wait for a display refresh.
inline WindowOptions test_window() {
  WindowOptions o;
  o.width = 960;
  o.height = 540;
  o.software = true;
  o.vsync = false;
  return o;
}

struct SurfaceFree {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceFree>;

// Both pictures are brought to one format of four bytes per pixel, so the comparison can step
// through them alike. The result is null when the file cannot be read.
inline Surface load_rgba(const std::string& path) {
  Surface s(IMG_Load(path.c_str()));
  if (!s) return nullptr;
  return Surface(SDL_ConvertSurfaceFormat(s.get(), SDL_PIXELFORMAT_ABGR8888, 0));
}

// The screenshot matches the reference within a small tolerance: a few
// pixels may differ a lot (anti-aliasing), and the picture as a whole only a
// little. On a mismatch the actual picture and a difference map are left in
// the build tree and named in the failure.
inline void expect_matches_reference(const std::string& actual_png, const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path ref = fs::path(POKER_REFERENCE_DIR) / (name + ".png");
  const char* update = std::getenv("POKER_UPDATE_REFERENCES");
  // Only the exact value 1 rewrites. The test is then reported as skipped, since nothing was
  // compared.
  if (update && std::string(update) == "1") {
    fs::create_directories(ref.parent_path());
    fs::copy_file(actual_png, ref, fs::copy_options::overwrite_existing);
    GTEST_SKIP() << "reference rewritten: " << ref;
  }
  Surface want = load_rgba(ref.string());
  Surface got = load_rgba(actual_png);
  // A failed ASSERT returns from this function only; the calling test carries on.
  ASSERT_TRUE(got) << "no screenshot at " << actual_png;
  ASSERT_TRUE(want) << "no reference " << ref
                    << "; run platform/render/update-references to make it";
  ASSERT_EQ(got->w, want->w);
  ASSERT_EQ(got->h, want->h);
  Surface diff(SDL_CreateRGBSurfaceWithFormat(0, got->w, got->h, 32, SDL_PIXELFORMAT_ABGR8888));
  long far = 0;
  double total = 0;
  for (int y = 0; y < got->h; ++y) {
    // Rows are found through each surface's pitch, because a row can be padded beyond its width
    // times four bytes.
    const auto* a = static_cast<const uint8_t*>(got->pixels) + y * got->pitch;
    const auto* b = static_cast<const uint8_t*>(want->pixels) + y * want->pitch;
    auto* d = static_cast<uint8_t*>(diff->pixels) + y * diff->pitch;
    for (int x = 0; x < got->w; ++x) {
      int m = 0;
      // The largest difference of the three colour channels counts, and alpha is ignored:
      // differences of 3, 60 and 10 give 60, which makes the pixel a far one.
      for (int c = 0; c < 3; ++c) m = std::max(m, std::abs(a[x * 4 + c] - b[x * 4 + c]));
      total += m;
      if (m > 48) ++far;
      // Red shows the difference times four, saturating from 64 on, over a dimmed copy of the
      // actual picture's green channel for orientation.
      d[x * 4 + 0] = static_cast<uint8_t>(std::min(255, m * 4));
      d[x * 4 + 1] = d[x * 4 + 2] = static_cast<uint8_t>(a[x * 4 + 1] / 4);
      d[x * 4 + 3] = 255;
    }
  }
  const double pixels = static_cast<double>(got->w) * got->h;
  const double mean = total / pixels;
  const double far_share = far / pixels;
  // Either limit alone is enough to fail. At 960 by 540 there are 518400 pixels, so up to 2073 may
  // be far off.
  if (mean > 1.5 || far_share > 0.004) {
    // Drops the four characters of the extension, so table.png gives table-diff.png.
    const std::string diff_png = actual_png.substr(0, actual_png.size() - 4) + "-diff.png";
    IMG_SavePNG(diff.get(), diff_png.c_str());
    ADD_FAILURE() << name << " differs from its reference: mean difference " << mean << ", "
                  << far_share * 100 << "% of pixels far off\n  actual: " << actual_png
                  << "\n  difference: " << diff_png << "\n  reference: " << ref;
  }
}

inline std::string screenshot_path(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(POKER_TEST_OUTPUT_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  return (dir / (name + ".png")).string();
}

// Pushes an event into the window's own queue, as the system would.
inline void push_mouse(Window& w, Uint32 type, SDL_FPoint p);

// The motion comes first so that the pointer is already at p when the button goes down.
inline void push_click(Window& w, SDL_FPoint p) {
  for (Uint32 type : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP})
    push_mouse(w, type, p);
}

// Text longer than the event's fixed buffer is cut off by SDL_strlcpy, so longer input needs
// several calls.
inline void push_text(Window& w, const char* utf8) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = SDL_GetWindowID(w.sdl_window());
  SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
  SDL_PushEvent(&e);
}

// Sends the press without a release. A key event carries no text, so typed characters need
// push_text().
inline void push_key(Window& w, SDL_Keycode key, Uint16 mod = KMOD_NONE) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = SDL_GetWindowID(w.sdl_window());
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = key;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  e.key.keysym.mod = mod;
  SDL_PushEvent(&e);
}

// Any type other than motion is filled in as a left-button event, released unless it is
// SDL_MOUSEBUTTONDOWN. Fractions are cut off: 10.7 becomes 10.
inline void push_mouse(Window& w, Uint32 type, SDL_FPoint p) {
  SDL_Event e{};
  e.type = type;
  const Uint32 id = SDL_GetWindowID(w.sdl_window());
  if (type == SDL_MOUSEMOTION) {
    e.motion.windowID = id;
    e.motion.x = static_cast<Sint32>(p.x), e.motion.y = static_cast<Sint32>(p.y);
  } else {
    e.button.windowID = id;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = static_cast<Sint32>(p.x), e.button.y = static_cast<Sint32>(p.y);
  }
  SDL_PushEvent(&e);
}

inline void push_wheel(Window& w, int dy) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = SDL_GetWindowID(w.sdl_window());
  e.wheel.y = dy;
  // The precise field is filled to agree with the whole one, so a handler may read either.
  e.wheel.preciseY = static_cast<float>(dy);
  SDL_PushEvent(&e);
}

// Carries text still being composed; committed text goes through push_text(). The start and length
// fields stay zero.
inline void push_editing(Window& w, const char* utf8) {
  SDL_Event e{};
  e.type = SDL_TEXTEDITING;
  e.edit.windowID = SDL_GetWindowID(w.sdl_window());
  SDL_strlcpy(e.edit.text, utf8, sizeof e.edit.text);
  SDL_PushEvent(&e);
}

// Sends a close request for this one window, not the SDL_QUIT event that addresses the whole
// application.
inline void push_close(Window& w) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = SDL_GetWindowID(w.sdl_window());
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&e);
}

}  // namespace platform::render::testing
