// The engine: the loaded scene, the clock, the frame, invocations by method
// name, routines, templates, and the device services the game reaches
// through it. Headless: tests drive the clock by hand (run_steps,
// advance_seconds); the apps run it in real time with run_main_loop.
//
// One frame, in order:
//   1. pollers (network and HTTP I/O deliver their notifications here);
//   2. first frame of every behaviour that has not had one;
//   3. one fixed step of every active behaviour, in creation order;
//   4. the timer pass: due invocations that existed when the pass began;
//   5. routines whose awaited item has completed are resumed;
//   6. end of frame: destroyed objects are torn down, a requested scene loads.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/audio.h"
#include "platform/device.h"
#include "platform/object.h"
#include "platform/prefs.h"
#include "platform/random.h"
#include "platform/routine.h"

namespace platform {

struct EngineSettings {
  int fixed_steps_per_second = 50;
};

class Scene {
 public:
  Scene(Engine& engine, std::string name, int build_index);
  const std::string& name() const { return name_; }
  int build_index() const { return build_index_; }
  // The invisible root; the scene's top-level objects are its children.
  GameObject& root() { return *root_; }
  GameObject& create_object(std::string name) { return root_->add_child(std::move(name)); }
  GameObject* find(std::string_view path) const { return root_->find(path); }

 private:
  friend class Engine;
  std::string name_;
  int build_index_;
  std::unique_ptr<GameObject> root_;
};

using SceneBuilder = std::function<void(Scene&)>;
// Fills a freshly made object (named after the template) with its subtree and components.
using TemplateBuilder = std::function<void(GameObject&)>;

class Engine {
 public:
  explicit Engine(EngineSettings settings = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Device services; each has a headless default that tests may replace.
  PrefStore& prefs() { return *prefs_; }
  void set_prefs(std::unique_ptr<PrefStore> p) { prefs_ = std::move(p); }
  RandomSource& random() { return *random_; }
  void set_random(std::unique_ptr<RandomSource> r) { random_ = std::move(r); }
  Device& device() { return device_; }
  PictureStore& pictures() { return pictures_; }
  // Silent (recording) by default; the desktop client installs its mixer.
  AudioOutput& audio() { return *audio_; }
  void set_audio(std::unique_ptr<AudioOutput> a) { audio_ = std::move(a); }
  uint64_t next_audio_source() { return next_audio_source_++; }

  // Scenes: the build number is the order of registration, from 0.
  void register_scene(std::string name, SceneBuilder builder);
  // The load happens at the end of the current frame (at once when no frame runs
  // and no scene is loaded yet). An unknown name or number is a logged error.
  void load_scene(std::string_view name);
  void load_scene(int build_index);
  Scene* scene() { return scene_.get(); }
  bool scene_load_pending() const { return pending_scene_ >= 0; }
  // Called after every completed scene load.
  int add_scene_loaded_listener(std::function<void(Scene&)> fn);
  void remove_scene_loaded_listener(int id);
  int scene_index(std::string_view name) const;
  std::string scene_name(int build_index) const;

  // Templates and object lifetime.
  void register_template(std::string name, TemplateBuilder builder);
  bool has_template(std::string_view name) const;
  // Builds the template under parent (or the scene root) at a world position; the
  // new behaviours get their creation callback before this returns.
  GameObject* instantiate(std::string_view template_name, GameObject* parent = nullptr,
                          Vec3 world_position = {});
  // Marks the object and its subtree destroyed now (they stop updating, their
  // routines and invocations stop); tears them down at the end of the frame.
  void destroy(GameObject& object);

  // Clock.
  double fixed_delta() const { return 1.0 / settings_.fixed_steps_per_second; }
  int64_t step_count() const { return steps_; }
  double time() const { return steps_ * fixed_delta(); }
  float time_f() const { return static_cast<float>(time()); }
  // Whole fixed steps in a span of seconds (a span within a millionth of a step rounds to it).
  int64_t steps_for(double seconds) const;
  void step();
  void run_steps(int64_t n);
  void advance_seconds(double seconds);

  // Application focus and pause, dispatched to every behaviour.
  void set_focus(bool has_focus);
  void set_paused(bool paused);

  // Polled at the start of every frame.
  int add_poller(std::function<void()> fn);
  void remove_poller(int id);

  // One slot per type per engine, for the game's "current instance" statics
  // (several clients can share one test process, each with its own engine).
  template <typename T>
  WeakRef<T>& slot() {
    auto& a = slots_[std::type_index(typeid(T))];
    if (!a.has_value()) a = WeakRef<T>();
    return *std::any_cast<WeakRef<T>>(&a);
  }

  void quit() { quit_requested_ = true; }
  bool quit_requested() const { return quit_requested_; }

  // --- used by Behaviour and GameObject ---
  void register_behaviour(Behaviour& b);
  void schedule_invoke(Behaviour& b, std::string_view method, double delay, double period,
                       bool repeating);
  void cancel_invokes(const Behaviour& b, std::string_view method = {});
  bool has_invoke(const Behaviour& b, std::string_view method = {}) const;
  void start_routine(Behaviour& b, Routine r);
  void stop_routines(const Behaviour& b);
  size_t routine_count(const Behaviour& b) const;
  void object_activated(GameObject& object);
  void object_deactivated(GameObject& object);
  bool building() const { return building_ > 0; }

 private:
  struct Invocation {
    uint64_t id;
    Behaviour* target;
    std::weak_ptr<const void> life;
    std::string method;
    int64_t due_step;
    int64_t period_steps;  // 0: once
  };
  struct RunningRoutine {
    uint64_t id;
    Behaviour* owner;
    std::weak_ptr<const void> life;
    Routine routine;
  };
  struct Registered {
    Behaviour* b;
    std::weak_ptr<const void> life;
  };

  void run_first_frames();
  void run_fixed_steps();
  void run_timers();
  void run_routines();
  void end_of_frame();
  void do_load_scene(int index);
  void flush_created();
  void create_now(Behaviour& b);
  void tear_down(std::unique_ptr<GameObject> object);
  std::vector<Behaviour*> live_behaviours();
  bool alive(const Registered& r) const;

  EngineSettings settings_;
  std::unique_ptr<PrefStore> prefs_;
  std::unique_ptr<RandomSource> random_;
  Device device_;
  PictureStore pictures_;
  std::unique_ptr<AudioOutput> audio_ = std::make_unique<SilentAudio>();
  uint64_t next_audio_source_ = 1;

  std::vector<std::pair<std::string, SceneBuilder>> scenes_;
  std::map<std::string, TemplateBuilder, std::less<>> templates_;
  std::unique_ptr<Scene> scene_;
  int pending_scene_ = -1;
  std::map<int, std::function<void(Scene&)>> scene_listeners_;

  std::vector<Registered> behaviours_;  // creation order
  std::vector<Behaviour*> pending_created_;
  int building_ = 0;
  uint64_t next_order_ = 1;
  std::vector<GameObject*> to_destroy_;

  std::vector<Invocation> invocations_;
  std::vector<RunningRoutine> routines_;
  uint64_t next_id_ = 1;

  std::map<int, std::function<void()>> pollers_;
  int next_listener_ = 1;
  std::map<std::type_index, std::any> slots_;

  int64_t steps_ = 0;
  bool in_frame_ = false;
  bool loading_ = false;
  bool quit_requested_ = false;
};

// Real-time loop for the apps: runs frames at the fixed-step rate until the
// engine is asked to quit or stop() returns true; after_frame runs after each.
void run_main_loop(Engine& engine, const std::function<bool()>& stop,
                   const std::function<void()>& after_frame = {});

}  // namespace platform
