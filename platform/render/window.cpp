/*
 * Shows an engine's scene in an SDL window and feeds it input, or renders one picture to a PNG
 * without a window. SceneRenderer owns the view and rebuilds it when it is marked dirty or the
 * engine has stepped. Window::take_events() only queues events; a poller registered with the
 * engine routes them, and draw() paints when something has changed. open() must succeed before any
 * drawing, screenshot or run(), which use the renderer, scene and router it creates.
 */
#include "platform/render/window.h"

#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/log.h"

namespace platform::render {

namespace {

constexpr double kShakeSeconds = 0.35;
constexpr float kShakePixels = 14;  // design pixels at the start of a shake

// SDL_ttf and SDL_image live as long as any renderer of ours.
struct Libraries {
  // The first user starts the libraries and the last one shuts them down, so each successful
  // acquire() needs exactly one release(). A failed acquire() leaves the count as it was and must
  // not be released.
  int users = 0;
  bool acquire(std::string& error) {
    if (users == 0) {
      if (TTF_Init() != 0) {
        error = std::string("SDL_ttf: ") + TTF_GetError();
        return false;
      }
      IMG_Init(IMG_INIT_PNG);
    }
    ++users;
    return true;
  }
  void release() {
    if (--users == 0) {
      IMG_Quit();
      TTF_Quit();
    }
  }
};
Libraries& libraries() {
  static Libraries l;
  return l;
}

}  // namespace

// --- SceneRenderer ---

SceneRenderer::SceneRenderer(Engine& engine, SDL_Renderer* renderer, AssetPaths paths,
                             const LayoutSet& layouts)
    : engine_(engine),
      assets_(renderer, std::move(paths)),
      texts_(assets_),
      painter_(assets_, texts_),
      layouts_(layouts) {
  // A new scene makes the view's object pointers and the scroll offsets, keyed by the old paths,
  // stale. The generation lets the window notice the change and reset its router.
  listener_ = engine_.add_scene_loaded_listener([this](Scene&) {
    ++generation_;
    dirty_ = true;
    view_.clear();
    scroll_.clear();
  });
}

SceneRenderer::~SceneRenderer() {
  // The listener captures this, so it must be gone before the object is.
  engine_.remove_scene_loaded_listener(listener_);
}

const Layout* SceneRenderer::layout() const {
  const Scene* s = engine_.scene();
  return s ? layouts_.find(s->name()) : nullptr;
}

// Repeated calls within one step reuse the same nodes unless mark_dirty() came between. A rebuild
// replaces them, so references to single nodes should not be kept across calls. Without a scene or
// a layout for it the view is empty.
SceneView& SceneRenderer::view() {
  Scene* s = engine_.scene();
  const Layout* l = layout();
  if (!s || !l) {
    view_.clear();
  } else if (dirty_ || built_at_step_ != engine_.step_count()) {
    // The tree changes only in the engine's steps and through input.
    view_.build(*s, *l, scroll_);
    built_at_step_ = engine_.step_count();
  }
  dirty_ = false;
  return view_;
}

Transform SceneRenderer::transform(int w, int h, float sx, float sy) const {
  const Layout* l = layout();
  if (!l) return {};
  return Transform::fit(w, h, *l, sx, sy);
}

void SceneRenderer::draw(int w, int h, const UiState& ui, float frac, float sx, float sy) {
  SceneView& v = view();
  painter_.draw(v, ui, transform(w, h, sx, sy), w, h, engine_.fixed_delta(), frac);
}

bool render_to_png(Engine& engine, const LayoutSet& layouts, const AssetPaths& paths, int w, int h,
                   const std::string& png) {
  std::string error;
  if (!libraries().acquire(error)) {
    log_error("screenshot: {}", error);
    return false;
  }
  bool ok = false;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_Renderer* r = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
  if (r) {
    {
      // The inner scope destroys the scene renderer, and the assets it made with r, before r
      // itself is destroyed.
      SceneRenderer scene(engine, r, paths, layouts);
      scene.draw(w, h, UiState{}, 0);
      // Presenting flushes the queued drawing into the surface, which is saved afterwards.
      SDL_RenderPresent(r);
    }
    SDL_DestroyRenderer(r);
    ok = IMG_SavePNG(surface, png.c_str()) == 0;
    if (!ok) log_error("screenshot: cannot write {}: {}", png, IMG_GetError());
  } else {
    log_error("screenshot: no software renderer: {}", SDL_GetError());
  }
  if (surface) SDL_FreeSurface(surface);
  libraries().release();
  return ok;
}

// --- Window ---

Window::Window(Engine& engine, const LayoutSet& layouts, AssetPaths paths, WindowOptions options)
    : engine_(engine), layouts_(layouts), paths_(std::move(paths)), options_(std::move(options)) {}

// Teardown runs against the order of creation. The poller and the vibrate hook capture this, so
// they go first; the router holds a pointer to the scene's scroll offsets, so it goes before the
// scene, and the scene before the SDL renderer it draws with. Each step tolerates a window that
// was opened only in part.
Window::~Window() {
  if (poller_) engine_.remove_poller(poller_);
  engine_.device().set_vibrate_hook({});
  router_.reset();
  scene_.reset();
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  // video_ stands for both the video subsystem and one use of the libraries; open() clears it
  // again if the second cannot be had.
  if (video_) {
    libraries().release();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
}

// Fills error and returns false on failure. A failure after the libraries are acquired leaves what
// was already created in place, and the destructor releases it.
bool Window::open(std::string& error) {
  SDL_SetHint(SDL_HINT_VIDEO_HIGHDPI_DISABLED, "0");
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "1");
  SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
  // A software renderer draws into the window's own framebuffer; without this
  // SDL would bring up OpenGL (and all of Mesa) just to copy it to the screen.
  if (options_.software) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = std::string("no video: ") + SDL_GetError();
    return false;
  }
  video_ = true;
  if (!libraries().acquire(error)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_ = false;
    return false;
  }
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options_.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  window_ = SDL_CreateWindow(options_.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             options_.width, options_.height, flags);
  if (!window_) {
    error = std::string("cannot open a window: ") + SDL_GetError();
    return false;
  }
  SDL_SetWindowMinimumSize(window_, 320, 180);
  Uint32 rflags = options_.software ? SDL_RENDERER_SOFTWARE : SDL_RENDERER_ACCELERATED;
  if (options_.vsync && !options_.software) rflags |= SDL_RENDERER_PRESENTVSYNC;
  renderer_ = SDL_CreateRenderer(window_, -1, rflags);
  // If no accelerated renderer can be had, a software one is tried before giving up.
  if (!renderer_ && !options_.software)
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer_) {
    error = std::string("no renderer: ") + SDL_GetError();
    return false;
  }
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(renderer_, &info);
  // What the renderer reports counts, not what was asked for: run() paces frames itself when vsync
  // was not granted.
  vsync_ = info.flags & SDL_RENDERER_PRESENTVSYNC;
  log_debug("renderer: {} ({})", info.name ? info.name : "?", vsync_ ? "vsync" : "paced");
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  scene_ = std::make_unique<SceneRenderer>(engine_, renderer_, paths_, layouts_);
  if (!scene_->assets().check(error)) return false;
  InputRouter::Hooks hooks;
  hooks.view = [this]() -> SceneView& { return scene_->view(); };
  // The output size is read at each call, so input follows a resized window without the hooks
  // being set again.
  hooks.transform = [this] {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    return scene_->transform(w, h);
  };
  hooks.measure = [this](std::string_view s, const FontSpec& f) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    return scene_->texts().measure(s, f, scene_->transform(w, h).scale);
  };
  hooks.changed = [this] { scene_->mark_dirty(); };
  hooks.scroll = &scene_->scroll();
  router_ = std::make_unique<InputRouter>(engine_, std::move(hooks));
  // Starting from the current generation keeps the first route_pending() from resetting the router
  // for nothing.
  generation_ = scene_->scene_generation();
  poller_ = engine_.add_poller([this] { route_pending(); });
  engine_.device().set_vibrate_hook([this] { shake(); });
  return true;
}

// A second call during a shake starts it afresh at full strength, since the end time is
// overwritten.
void Window::shake() {
  shake_until_ = engine_.time() + kShakeSeconds;
  force_draw_ = true;
}

// Output pixels per window point: a window 800 points wide with 1600 pixels of output gives 2. The
// fallback of 1 avoids a division by zero.
void Window::pixel_scale(float& sx, float& sy) const {
  int ww = 1, wh = 1, pw = 1, ph = 1;
  SDL_GetWindowSize(window_, &ww, &wh);
  SDL_GetRendererOutputSize(renderer_, &pw, &ph);
  sx = ww > 0 ? static_cast<float>(pw) / ww : 1;
  sy = wh > 0 ? static_cast<float>(ph) / wh : 1;
}

SDL_Event Window::to_pixels(const SDL_Event& in) const {
  // Mouse positions come in window points; the view works in output pixels.
  SDL_Event e = in;
  float sx, sy;
  pixel_scale(sx, sy);
  switch (e.type) {
    case SDL_MOUSEMOTION:
      // At a scale of 2 the point 10, 20 becomes 20, 40. Events other than motion and buttons pass
      // through unscaled.
      e.motion.x = static_cast<Sint32>(std::lround(e.motion.x * sx));
      e.motion.y = static_cast<Sint32>(std::lround(e.motion.y * sy));
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      e.button.x = static_cast<Sint32>(std::lround(e.button.x * sx));
      e.button.y = static_cast<Sint32>(std::lround(e.button.y * sy));
      break;
    default:
      break;
  }
  return e;
}

// Drains SDL's queue without acting on the input, which waits in pending_ for route_pending().
// Changes that only affect the picture set force_draw_ at once.
void Window::take_events() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_WINDOWEVENT) {
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
        // Queued rather than handled here, so that input received before the close is still routed
        // first.
        pending_.push_back(e);
      } else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                 e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                 e.window.event == SDL_WINDOWEVENT_RESTORED) {
        force_draw_ = true;
      } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED ||
                 e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        pending_.push_back(e);
      }
      continue;
    }
    switch (e.type) {
      case SDL_QUIT:
      case SDL_MOUSEMOTION:
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
      case SDL_MOUSEWHEEL:
      case SDL_KEYDOWN:
      case SDL_TEXTINPUT:
      case SDL_TEXTEDITING:
        pending_.push_back(e);
        break;
      // The contents on the graphics device may be lost, so the next draw must paint even if the
      // scene has not changed.
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET:
        force_draw_ = true;
        break;
      default:
        break;
    }
  }
}

void Window::close_requested() {
  // The game's own quit, as the scene's layout names it; the engine's otherwise.
  const Layout* l = scene_->layout();
  Scene* s = engine_.scene();
  // Every live behaviour of the named object that has the method is called in turn until one of
  // them requests the quit. If none does, engine_.quit() below ends the run anyway.
  if (l && s && l->close()) {
    if (GameObject* o = s->find(l->close()->object))
      for (auto* b : o->get_components<Behaviour>())
        if (!b->is_destroyed() && b->has_method(l->close()->method)) {
          b->call_method(l->close()->method);
          if (engine_.quit_requested()) return;
        }
  }
  engine_.quit();
}

void Window::route_pending() {
  // The router is reset before any event is handled, so state from the old scene does not meet
  // objects of the new one.
  if (scene_->scene_generation() != generation_) {
    generation_ = scene_->scene_generation();
    router_->reset();
  }
  while (!pending_.empty()) {
    // Copied, because pop_front() destroys the queued event.
    const SDL_Event e = pending_.front();
    pending_.pop_front();
    if (e.type == SDL_QUIT ||
        (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
      close_requested();
      continue;
    }
    if (e.type == SDL_WINDOWEVENT) {
      // take_events() queues only close and focus window events, and close was dealt with above,
      // so what is not a gain is a loss.
      engine_.set_focus(e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED);
      continue;
    }
    router_->handle(to_pixels(e));
    // The router's own state is drawn too but is not part of the signature, so any routed event
    // forces a frame.
    force_draw_ = true;
  }
}

// Returns false when the last picture still holds, so the caller presents only after true. It
// paints if a draw is forced, a shake runs, tick_caret() returns true, an animation plays or the
// signature differs from the one last drawn.
bool Window::draw(float frac) {
  router_->keep_focus_reachable();
  SceneView& v = scene_->view();
  const double now = engine_.time();
  const bool shaking = now < shake_until_;
  const bool caret = router_->tick_caret(static_cast<double>(SDL_GetTicks64()) / 1000);
  if (!force_draw_ && !shaking && !caret && !v.animating() && v.signature() == drawn_signature_)
    return false;
  float sx = 0, sy = 0;
  if (shaking) {
    // left falls from 1 to 0 over the shake, so the sideways reach is 14 design pixels at the
    // start and 7 after 0.175 seconds. The phase makes 22 swings a second, and the vertical part
    // runs 1.3 times as fast at 0.4 of the reach, so the motion is not a straight line.
    const double left = (shake_until_ - now) / kShakeSeconds;
    const double phase = (kShakeSeconds - (shake_until_ - now)) * 2 * M_PI * 22;
    sx = static_cast<float>(std::sin(phase) * kShakePixels * left);
    sy = static_cast<float>(std::cos(phase * 1.3) * kShakePixels * 0.4 * left);
  }
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  scene_->draw(w, h, router_->ui(), frac, sx, sy);
  drawn_signature_ = v.signature();
  force_draw_ = shaking;  // one more frame after the shake settles it at rest
  ++frames_;
  return true;
}

// Marking dirty rebuilds the view but does not force a paint; draw() may still find nothing new,
// and then nothing is presented.
bool Window::redraw() {
  scene_->mark_dirty();
  if (!draw(0)) return false;
  SDL_RenderPresent(renderer_);
  if (after_present_) after_present_();
  return true;
}

void Window::frame(int steps) {
  take_events();
  for (int i = 0; i < steps; ++i) engine_.step();
  redraw();
}

// Draws unconditionally and reads the pixels before presenting, because SDL does not keep the back
// buffer's contents valid after a present.
bool Window::screenshot(const std::string& png) {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  scene_->draw(w, h, router_->ui(), 0);
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  bool ok = s && SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, s->pixels,
                                      s->pitch) == 0;
  if (ok) {
    // The read keeps the renderer's alpha; a picture of the screen is opaque.
    for (int y = 0; y < h; ++y) {
      // Rows are stepped by pitch, which counts bytes and may exceed w * 4. In ARGB8888 the top
      // byte of each pixel is alpha.
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch);
      for (int x = 0; x < w; ++x) row[x] |= 0xff000000u;
    }
    ok = IMG_SavePNG(s, png.c_str()) == 0;
  }
  if (!ok) log_error("screenshot: cannot write {}: {}", png, s ? IMG_GetError() : SDL_GetError());
  if (s) SDL_FreeSurface(s);
  SDL_RenderPresent(renderer_);
  // This picture bypassed draw() and its recorded signature, so the next draw() paints again.
  force_draw_ = true;
  return ok;
}

// The reverse of to_pixels(): the centre of an object's rectangle in window points, ready for a
// mouse event. A rectangle at pixel 100 with width 40 and a scale of 2 gives 120 / 2 = 60. Empty
// when there is no such object or it is not shown.
std::optional<SDL_FPoint> Window::window_point_of(std::string_view path) {
  Scene* s = engine_.scene();
  GameObject* o = s ? s->find(path) : nullptr;
  SceneView& v = scene_->view();
  const int i = o ? v.index_of(o) : -1;
  if (i < 0) return std::nullopt;
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  const Transform t = scene_->transform(w, h);
  const SDL_FRect r = t.px(v.nodes()[i].rect);
  float sx, sy;
  pixel_scale(sx, sy);
  return SDL_FPoint{(r.x + r.w / 2) / sx, (r.y + r.h / 2) / sy};
}

void Window::run() {
  using clock = std::chrono::steady_clock;
  const auto dt = std::chrono::duration_cast<clock::duration>(
      std::chrono::duration<double>(engine_.fixed_delta()));
  SDL_DisplayMode mode{};
  int refresh = 60;
  if (SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(window_), &mode) == 0 &&
      mode.refresh_rate > 0)
    refresh = mode.refresh_rate;
  const auto frame_period =
      std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / refresh));
  auto next_step = clock::now();
  auto next_frame = clock::now();
  while (!engine_.quit_requested()) {
    take_events();
    auto now = clock::now();
    int steps = 0;
    // At most 10 steps run in one pass, so slow steps cannot keep events and drawing waiting
    // without end.
    while (now >= next_step && steps < 10) {
      engine_.step();
      scene_->mark_dirty();
      next_step += dt;
      ++steps;
    }
    // With steps of 20 ms, a stall of one second leaves about 800 ms after ten steps; that rest is
    // dropped and the schedule restarts from now.
    if (now - next_step > std::chrono::milliseconds(250))
      next_step = now;  // fell behind: do not spiral
    if (engine_.quit_requested()) break;
    // The fraction of the current step already elapsed: 5 ms left of 20 gives 1 - 0.25 = 0.75. The
    // clamp covers a next_step that is still in the past.
    const float frac = std::clamp(1.f - std::chrono::duration<float>(next_step - now).count() /
                                            static_cast<float>(engine_.fixed_delta()),
                                  0.f, 1.f);
    bool drew = false;
    if (vsync_ || now >= next_frame) {
      drew = draw(frac);
      if (drew) {
        SDL_RenderPresent(renderer_);
        if (after_present_) after_present_();
        // Keeps an even beat while on time, and starts from now after a late frame instead of
        // rushing to catch up.
        next_frame = std::max(next_frame + frame_period, now);
      }
    }
    // Sleep until the next fixed step or display frame, or an event.
    now = clock::now();
    auto wake = next_step;
    // The frame time matters only if something was drawn and vsync does not already pace it;
    // otherwise the loop can rest until the next step or event.
    if (drew && !vsync_) wake = std::min(wake, next_frame);
    if (wake > now) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
      if (ms >= 1) {
        // A null event pointer leaves the event in SDL's queue, where take_events() finds it.
        if (SDL_WaitEventTimeout(nullptr, static_cast<int>(ms)) == 1) {
          // An event is waiting; the next pass takes it.
        }
      } else {
        // Less than a millisecond would round to a zero timeout, so the thread just gives up its
        // turn.
        std::this_thread::yield();
      }
    }
  }
}

}  // namespace platform::render
