/*
 * Keeps the scene tree, the clock and the lists of behaviours, timers and routines, and moves them
 * all forward one frame at a time. Callbacks may create, destroy, schedule or cancel anything, so
 * the passes work on snapshots or ids and check each entry again before using it. Destruction and
 * scene loads asked for inside a frame wait for its end, when no pass is walking the tree. A
 * behaviour goes from registration to its creation callback, then its first frame, then fixed
 * steps, and gets on_destroy only if it was created.
 */
#include "platform/engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/log.h"

namespace platform {

void Routine::promise_type::unhandled_exception() {
  // Rethrowing is the way to get at the exception's type. Because it is swallowed here, a failing
  // routine simply ends, and the frame goes on to the other routines.
  try {
    throw;
  } catch (const std::exception& e) {
    log_error("routine failed: {}", e.what());
  } catch (...) {
    log_error("routine failed with an unknown exception");
  }
}

Routine::promise_type::Suspend Routine::promise_type::await_transform(WaitSeconds w) {
  if (!engine) {
    ready = {};
    return {};
  }
  Engine* e = engine;
  // The wait becomes a fixed step number: at 50 steps a second, 0.5 s awaited at step 100 is ready
  // from step 125.
  const int64_t due = e->step_count() + e->steps_for(w.seconds);
  ready = [e, due] { return e->step_count() >= due; };
  return {};
}

bool Routine::advance() {
  if (done()) return false;
  started_ = true;
  // The old condition is dropped before resuming, because the body sets a new one at its next
  // wait.
  h_.promise().ready = {};
  h_.resume();
  return !done();
}

// --- Scene ---

Scene::Scene(Engine& engine, std::string name, int build_index)
    : name_(std::move(name)), build_index_(build_index),
      root_(std::make_unique<GameObject>(engine, "")) {}

// --- Engine ---

Engine::Engine(EngineSettings settings)
    : settings_(settings),
      prefs_(std::make_unique<MemoryPrefStore>()),
      random_(std::make_unique<SodiumRandom>()) {
  // fixed_delta() divides by this value, so zero or less falls back to 50.
  if (settings_.fixed_steps_per_second <= 0) settings_.fixed_steps_per_second = 50;
}

Engine::~Engine() {
  if (scene_) {
    std::unique_ptr<GameObject> root = std::move(scene_->root_);
    // Done here, not left to the members' destructors, so that on_destroy callbacks still find the
    // engine's lists and services in place.
    tear_down(std::move(root));
    scene_.reset();
  }
}

int64_t Engine::steps_for(double seconds) const {
  if (seconds <= 0) return 0;
  const double steps = seconds * settings_.fixed_steps_per_second;
  const double nearest = std::round(steps);
  // Without this, rounding error would cost a step: 1.1 * 50 gives slightly more than 55 in
  // floating point and would round up to 56. A true fraction does round up, so 0.03 s, or 1.5
  // steps, becomes 2.
  if (std::fabs(steps - nearest) < 1e-6) return static_cast<int64_t>(nearest);
  return static_cast<int64_t>(std::ceil(steps));
}

// --- scenes ---

void Engine::register_scene(std::string name, SceneBuilder builder) {
  scenes_.emplace_back(std::move(name), std::move(builder));
}

int Engine::scene_index(std::string_view name) const {
  // With duplicate names the earliest registration is found; a later one can be reached only by
  // number.
  for (size_t i = 0; i < scenes_.size(); ++i)
    if (scenes_[i].first == name) return static_cast<int>(i);
  return -1;
}

std::string Engine::scene_name(int build_index) const {
  if (build_index < 0 || build_index >= static_cast<int>(scenes_.size())) return {};
  return scenes_[build_index].first;
}

void Engine::load_scene(std::string_view name) {
  const int index = scene_index(name);
  if (index < 0) {
    log_error("no scene named '{}' in the build", name);
    return;
  }
  load_scene(index);
}

void Engine::load_scene(int build_index) {
  if (build_index < 0 || build_index >= static_cast<int>(scenes_.size())) {
    log_error("no scene number {} in the build", build_index);
    return;
  }
  // There is one slot, so of several requests made before the load happens, the last wins.
  pending_scene_ = build_index;
  // Inside a frame, end_of_frame() picks the request up. During another load, the loop that
  // started that load does, once the current scene is complete.
  if (!in_frame_ && building_ == 0 && !loading_) {
    // Nothing is walking the tree: carry it out now.
    while (pending_scene_ >= 0) {
      const int index = std::exchange(pending_scene_, -1);
      do_load_scene(index);
    }
  }
}

int Engine::add_scene_loaded_listener(std::function<void(Scene&)> fn) {
  const int id = next_listener_++;
  scene_listeners_[id] = std::move(fn);
  return id;
}
void Engine::remove_scene_loaded_listener(int id) { scene_listeners_.erase(id); }

void Engine::do_load_scene(int index) {
  if (scene_) {
    std::unique_ptr<GameObject> root = std::move(scene_->root_);
    // The scene is cleared before teardown, so on_destroy callbacks see scene() as null and not a
    // scene without a root.
    scene_.reset();
    tear_down(std::move(root));
  }
  scene_ = std::make_unique<Scene>(*this, scenes_[index].first, index);
  // A load asked for by the new scene's creation callbacks waits for this one to finish.
  const bool was_loading = std::exchange(loading_, true);
  // While the count is above zero, new behaviours are queued, so their creation callbacks run only
  // when the whole scene has been built.
  ++building_;
  scenes_[index].second(*scene_);
  --building_;
  flush_created();
  loading_ = was_loading;
  // A listener may add or remove listeners, so a copy is walked and each id is looked up again.
  // The scene is also read afresh for each call, as a listener may have loaded another.
  auto listeners = scene_listeners_;
  for (auto& [id, fn] : listeners)
    if (scene_listeners_.count(id) && scene_) fn(*scene_);
}

// --- templates and lifetime ---

void Engine::register_template(std::string name, TemplateBuilder builder) {
  templates_[std::move(name)] = std::move(builder);
}

bool Engine::has_template(std::string_view name) const { return templates_.find(name) != templates_.end(); }

GameObject* Engine::instantiate(std::string_view template_name, GameObject* parent, Vec3 world_position) {
  auto it = templates_.find(template_name);
  if (it == templates_.end()) {
    log_error("no template named '{}'", template_name);
    return nullptr;
  }
  if (!parent) {
    if (!scene_) {
      log_error("cannot instantiate '{}' without a loaded scene", template_name);
      return nullptr;
    }
    parent = &scene_->root();
  }
  GameObject& obj = parent->add_child(std::string(template_name));
  ++building_;
  it->second(obj);
  // Set after the builder, so it overrides a position the builder gave the object, and before the
  // creation callbacks, so they see the final place.
  obj.set_world_position(world_position);
  --building_;
  // A template built inside another build leaves its callbacks to the outermost one.
  if (building_ == 0) flush_created();
  return &obj;
}

void Engine::destroy(GameObject& object) {
  // A second call does nothing, which keeps an object from being queued twice. The scene root has
  // no parent and cannot be destroyed this way.
  if (object.is_destroyed() || !object.parent()) return;
  object.mark_destroyed();
  object.for_each_behaviour([this](Behaviour& b) {
    cancel_invokes(b);
    stop_routines(b);
  });
  to_destroy_.push_back(&object);
  // Outside a frame and a build, the object is freed before this returns, so the caller's
  // reference is dead afterwards.
  if (!in_frame_ && building_ == 0) end_of_frame();
}

void Engine::tear_down(std::unique_ptr<GameObject> object) {
  std::vector<Behaviour*> dying;
  object->mark_destroyed();
  object->for_each_behaviour([&](Behaviour& b) { dying.push_back(&b); });
  // Later behaviours go first: creation orders 4, 5, 6 get on_destroy as 6, 5, 4.
  std::sort(dying.begin(), dying.end(),
            [](Behaviour* a, Behaviour* b) { return a->order_ > b->order_; });
  for (Behaviour* b : dying) {
    cancel_invokes(*b);
    stop_routines(*b);
  }
  // Runs while the whole subtree still exists, so the dying behaviours can still reach one
  // another.
  for (Behaviour* b : dying)
    if (b->created_) b->on_destroy();
  // These are raw pointers with no life token, so they must leave the list before the objects are
  // freed.
  std::erase_if(pending_created_, [&](Behaviour* p) {
    return std::find(dying.begin(), dying.end(), p) != dying.end();
  });
  object.reset();
  // Freeing the subtree expired the life tokens, and that is how its entries are recognised.
  std::erase_if(behaviours_, [](const Registered& r) { return r.life.expired(); });
}

void Engine::register_behaviour(Behaviour& b) {
  b.order_ = next_order_++;
  behaviours_.push_back({&b, b.life_token()});
  // A behaviour on an inactive object outside a build takes neither branch; object_activated()
  // creates it later.
  if (building_ > 0) {
    pending_created_.push_back(&b);
  } else if (b.game_object().active_in_hierarchy()) {
    create_now(b);
  }
}

void Engine::create_now(Behaviour& b) {
  if (b.created_) return;
  // Set before the callback, so that activating the object from inside it cannot create the
  // behaviour twice.
  b.created_ = true;
  b.on_created();
}

void Engine::flush_created() {
  // Taken out first, because a creation callback may build a template and so fill and flush the
  // list again.
  auto pending = std::move(pending_created_);
  pending_created_.clear();
  for (Behaviour* b : pending)
    if (!b->is_destroyed() && b->game_object().active_in_hierarchy()) create_now(*b);
}

void Engine::object_activated(GameObject& object) {
  if (building_ > 0) return;  // created when the build completes
  std::vector<Behaviour*> waiting;
  object.for_each_behaviour([&](Behaviour& b) {
    if (!b.created_) waiting.push_back(&b);
  });
  std::sort(waiting.begin(), waiting.end(), [](Behaviour* a, Behaviour* b) { return a->order_ < b->order_; });
  // An earlier creation callback may have switched the object off again, so each one is checked
  // just before its turn.
  for (Behaviour* b : waiting)
    if (b->game_object().active_in_hierarchy()) create_now(*b);
}

void Engine::object_deactivated(GameObject& object) {
  // The routines are dropped, not paused, so reactivation does not bring them back. Invocations
  // are left alone and still fire on an inactive object.
  object.for_each_behaviour([this](Behaviour& b) { stop_routines(b); });
}

bool Engine::alive(const Registered& r) const {
  // The token must be tested first, since the pointer may dangle once it has expired.
  return !r.life.expired() && !r.b->is_destroyed();
}

std::vector<Behaviour*> Engine::live_behaviours() {
  std::vector<Behaviour*> out;
  out.reserve(behaviours_.size());
  for (auto& r : behaviours_)
    if (alive(r)) out.push_back(r.b);
  return out;
}

// --- frame ---

void Engine::step() {
  in_frame_ = true;
  // Counted before anything runs, so every pass of the frame, pollers included, sees the same new
  // time.
  ++steps_;
  auto pollers = pollers_;
  // A poller removed by an earlier one is skipped in this same frame; one added now first runs in
  // the next.
  for (auto& [id, fn] : pollers)
    if (pollers_.count(id)) fn();
  run_first_frames();
  run_fixed_steps();
  run_timers();
  run_routines();
  end_of_frame();
  in_frame_ = false;
}

void Engine::run_steps(int64_t n) {
  for (int64_t i = 0; i < n; ++i) step();
}

void Engine::advance_seconds(double seconds) { run_steps(steps_for(seconds)); }

void Engine::run_first_frames() {
  // Behaviours are re-checked one by one: an earlier first frame may have
  // destroyed or deactivated a later one.
  std::vector<Registered> snapshot = behaviours_;
  for (auto& r : snapshot) {
    if (!alive(r)) continue;
    Behaviour* b = r.b;
    if (b->created_ && !b->started_ && b->game_object().active_in_hierarchy()) {
      b->started_ = true;
      b->on_first_frame();
    }
  }
}

void Engine::run_fixed_steps() {
  std::vector<Registered> snapshot = behaviours_;
  for (auto& r : snapshot) {
    if (!alive(r)) continue;
    Behaviour* b = r.b;
    // A behaviour created during the first-frame pass is not started yet, so its fixed steps wait
    // until it has had its first frame.
    if (b->started_ && b->game_object().active_in_hierarchy()) b->on_fixed_step();
  }
}

void Engine::schedule_invoke(Behaviour& b, std::string_view method, double delay, double period,
                             bool repeating) {
  if (b.is_destroyed()) return;
  if (!b.has_method(method)) {
    log_error("{} cannot invoke '{}': no such method", b.class_name(), method);
    return;
  }
  int64_t period_steps = 0;
  // Zero periods mean "once" in the list, so a repeating invocation gets at least one step.
  if (repeating) period_steps = std::max<int64_t>(1, steps_for(period));
  invocations_.push_back({next_id_++, &b, b.life_token(), std::string(method), steps_ + steps_for(delay), period_steps});
}

void Engine::cancel_invokes(const Behaviour& b, std::string_view method) {
  std::erase_if(invocations_, [&](const Invocation& i) {
    return i.target == &b && (method.empty() || i.method == method);
  });
}

bool Engine::has_invoke(const Behaviour& b, std::string_view method) const {
  return std::any_of(invocations_.begin(), invocations_.end(), [&](const Invocation& i) {
    return i.target == &b && !i.life.expired() && (method.empty() || i.method == method);
  });
}

void Engine::run_timers() {
  // Only what existed when the pass began: an invocation that schedules
  // another cannot loop inside one frame.
  const uint64_t pass_start = next_id_;
  // Holds ids, not iterators, because the methods called below may schedule or cancel and so move
  // the list. Sorting the pairs runs the earliest due first, and ties in the order they were
  // scheduled.
  std::vector<std::pair<int64_t, uint64_t>> due;
  for (auto& i : invocations_)
    if (i.id < pass_start && i.due_step <= steps_) due.emplace_back(i.due_step, i.id);
  std::sort(due.begin(), due.end());
  for (auto& [when, id] : due) {
    auto it = std::find_if(invocations_.begin(), invocations_.end(), [id = id](auto& i) { return i.id == id; });
    if (it == invocations_.end()) continue;  // cancelled by an earlier one
    if (it->life.expired() || it->target->is_destroyed()) {
      invocations_.erase(it);
      continue;
    }
    Behaviour* target = it->target;
    // Copied because the entry may be erased here or by the method itself.
    std::string method = it->method;
    if (it->period_steps > 0) {
      // Counted from the due step, not from now, so repeats do not drift: due at 150 with a period
      // of 25 gives 175. Moving it before the call lets the method cancel its own repetition.
      it->due_step += it->period_steps;
    } else {
      invocations_.erase(it);
    }
    target->call_method(method);
  }
}

void Engine::start_routine(Behaviour& b, Routine r) {
  if (!r.valid() || r.started()) {
    log_error("{}: a routine can be started only once", b.class_name());
    return;
  }
  if (b.is_destroyed() || !b.game_object().active_in_hierarchy()) {
    log_error("{}: cannot start a routine on an inactive or destroyed object", b.class_name());
    return;
  }
  r.bind(this);
  // The first part runs inside this call, up to the first wait. A routine that never waits is
  // finished here and never enters the list.
  r.advance();
  if (r.done()) return;
  routines_.push_back({next_id_++, &b, b.life_token(), std::move(r)});
}

void Engine::stop_routines(const Behaviour& b) {
  std::vector<Routine> dropped;  // destroyed after the list is consistent
  for (auto it = routines_.begin(); it != routines_.end();) {
    if (it->owner == &b) {
      dropped.push_back(std::move(it->routine));
      it = routines_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t Engine::routine_count(const Behaviour& b) const {
  return std::count_if(routines_.begin(), routines_.end(), [&](auto& r) { return r.owner == &b; });
}

void Engine::run_routines() {
  // Routines started during the pass are not among these ids, so they are first resumed in the
  // next frame.
  std::vector<uint64_t> ids;
  for (auto& r : routines_) ids.push_back(r.id);
  for (uint64_t id : ids) {
    auto it = std::find_if(routines_.begin(), routines_.end(), [id](auto& r) { return r.id == id; });
    if (it == routines_.end()) continue;
    if (it->life.expired() || it->owner->is_destroyed() || !it->owner->game_object().active_in_hierarchy()) {
      // Moved out so that the routine's locals are destroyed after its entry has left the list.
      Routine dropped = std::move(it->routine);
      routines_.erase(it);
      continue;
    }
    if (!it->routine.can_advance()) continue;
    // Resuming may start or stop routines (and move the vector): keep the
    // routine out of the list while it runs.
    Routine running = std::move(it->routine);
    Behaviour* owner = it->owner;
    auto life = it->life;
    routines_.erase(it);
    running.advance();
    if (!running.done() && !life.expired() && !owner->is_destroyed())
      routines_.push_back({id, owner, life, std::move(running)});
  }
  // Resumed routines were put back at the end, so sorting by id restores the order they were
  // started in for the next pass.
  std::sort(routines_.begin(), routines_.end(), [](auto& a, auto& b) { return a.id < b.id; });
}

void Engine::end_of_frame() {
  // Repeats because an on_destroy callback may destroy further objects, which land in a new batch.
  while (!to_destroy_.empty()) {
    std::vector<GameObject*> batch = std::move(to_destroy_);
    to_destroy_.clear();
    for (GameObject* obj : batch) {
      GameObject* parent = obj->parent();
      if (!parent) continue;
      auto& siblings = parent->children_;
      auto it = std::find_if(siblings.begin(), siblings.end(), [&](auto& p) { return p.get() == obj; });
      if (it == siblings.end()) continue;
      std::unique_ptr<GameObject> owned = std::move(*it);
      siblings.erase(it);
      tear_down(std::move(owned));
    }
  }
  // Loads follow the destructions, while the queued pointers still belong to the old scene. The
  // loop covers a new scene that asks for another at once.
  while (pending_scene_ >= 0) {
    const int index = std::exchange(pending_scene_, -1);
    do_load_scene(index);
  }
}

void Engine::set_focus(bool has_focus) {
  for (Behaviour* b : live_behaviours())
    if (b->created_ && !b->is_destroyed()) b->on_focus(has_focus);
}

void Engine::set_paused(bool paused) {
  for (Behaviour* b : live_behaviours())
    if (b->created_ && !b->is_destroyed()) b->on_pause(paused);
}

int Engine::add_poller(std::function<void()> fn) {
  // Pollers and scene listeners draw on one counter, so an id is never shared between them.
  const int id = next_listener_++;
  pollers_[id] = std::move(fn);
  return id;
}
void Engine::remove_poller(int id) { pollers_.erase(id); }

void run_main_loop(Engine& engine, const std::function<bool()>& stop, const std::function<void()>& after_frame) {
  using clock = std::chrono::steady_clock;
  const auto dt = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(engine.fixed_delta()));
  auto next = clock::now();
  while (!engine.quit_requested() && !(stop && stop())) {
    const auto now = clock::now();
    if (now < next) {
      // Sleeping in slices of at most 5 ms keeps the quit flag and stop() checked often, even when
      // frames are long.
      std::this_thread::sleep_for(std::min<clock::duration>(next - now, std::chrono::milliseconds(5)));
      continue;
    }
    engine.step();
    if (after_frame) after_frame();
    // Adding to the planned time, not the current one, keeps the average rate. At 20 ms a frame, a
    // 100 ms stall is made up by about five frames without sleep; a lag beyond 250 ms is dropped.
    next += dt;
    if (clock::now() - next > std::chrono::milliseconds(250)) next = clock::now();  // fell behind: don't spiral
  }
}

}  // namespace platform
