// The desktop window: draws the engine's current scene with its layout,
// scaled from the design resolution to any window size with letterboxing,
// feeds input to the widgets, and runs the frame loop. Drawing runs at the
// display's rate while the engine keeps its fixed step; a frame with nothing
// new is not drawn, and an idle window sleeps until its next step or event.
#pragma once

#include <SDL.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/engine.h"
#include "platform/render/assets.h"
#include "platform/render/input_router.h"
#include "platform/render/layout.h"
#include "platform/render/painter.h"
#include "platform/render/scene_view.h"

namespace platform::render {

// Draws the engine's current scene into an SDL renderer (a window's or one
// on a memory surface): the layout pass, the painter, the caches.
class SceneRenderer {
 public:
  SceneRenderer(Engine& engine, SDL_Renderer* renderer, AssetPaths paths, const LayoutSet& layouts);
  ~SceneRenderer();

  // The current scene's view, rebuilt when something may have changed.
  SceneView& view();
  void mark_dirty() { dirty_ = true; }
  const Layout* layout() const;
  Transform transform(int out_w, int out_h, float shake_x = 0, float shake_y = 0) const;
  void draw(int out_w, int out_h, const UiState& ui, float step_fraction, float shake_x = 0,
            float shake_y = 0);
  // Counts scene loads, so owners can drop references into an old scene.
  uint64_t scene_generation() const { return generation_; }
  ScrollOffsets& scroll() { return scroll_; }
  Assets& assets() { return assets_; }
  TextCache& texts() { return texts_; }

 private:
  Engine& engine_;
  Assets assets_;
  TextCache texts_;
  Painter painter_;
  SceneView view_;
  const LayoutSet& layouts_;
  ScrollOffsets scroll_;
  bool dirty_ = true;
  int64_t built_at_step_ = -1;
  uint64_t generation_ = 0;
  int listener_ = 0;
};

// One frame of the current scene drawn to a PNG with the software renderer,
// without a window (headless runs and tools). False, with a message logged, on a failure.
bool render_to_png(Engine& engine, const LayoutSet& layouts, const AssetPaths& paths, int width,
                   int height, const std::string& png_path);

struct WindowOptions {
  int width = 1280, height = 720;
  bool fullscreen = false;
  bool vsync = true;
  bool software = false;  // SDL's software renderer (tests, CI)
  std::string title = "Hold'em Poker";
};

class Window {
 public:
  Window(Engine& engine, const LayoutSet& layouts, AssetPaths paths, WindowOptions options = {});
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Opens the window and its renderer; false with the reason.
  bool open(std::string& error);

  // The real-time loop, until the engine is asked to quit.
  void run();
  // The parts of one pass, for callers that step the engine themselves (tests
  // stepping several clients): take the window's events (they are routed to
  // the widgets at the engine's next step), and draw if anything changed.
  void take_events();
  bool redraw();
  // One whole pass: take events, run `steps` fixed steps, redraw.
  void frame(int steps = 1);
  // Draws the current scene and writes it to a PNG.
  bool screenshot(const std::string& png_path);

  // Where an object's rectangle centre lies in window coordinates (tests drive
  // the real event path with it), or nothing when the object is not shown.
  std::optional<SDL_FPoint> window_point_of(std::string_view path);

  SDL_Window* sdl_window() const { return window_; }
  SceneRenderer& scene_renderer() { return *scene_; }
  InputRouter& input() { return *router_; }
  uint64_t frames_drawn() const { return frames_; }
  // The view shakes for a moment (the device's vibration).
  void shake();
  // Runs after every frame shown.
  void set_after_present(std::function<void()> fn) { after_present_ = std::move(fn); }

 private:
  void route_pending();
  void close_requested();
  bool draw(float step_fraction);
  void pixel_scale(float& sx, float& sy) const;
  SDL_Event to_pixels(const SDL_Event& e) const;

  Engine& engine_;
  const LayoutSet& layouts_;
  AssetPaths paths_;
  WindowOptions options_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  std::unique_ptr<SceneRenderer> scene_;
  std::unique_ptr<InputRouter> router_;
  std::deque<SDL_Event> pending_;
  int poller_ = 0;
  uint64_t generation_ = 0;
  uint64_t drawn_signature_ = 0;
  bool force_draw_ = true;
  uint64_t frames_ = 0;
  double shake_until_ = -1;
  bool video_ = false;
  bool vsync_ = false;
  std::function<void()> after_present_;
};

}  // namespace platform::render
