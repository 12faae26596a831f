// Scene objects, components and behaviours.
// A GameObject is a node of a scene tree: a name, an active flag, ordered
// children, a local position and scale, and the components it carries.
// A Behaviour is a component with the engine's lifecycle: created, first frame,
// fixed step, focus and pause, destroyed; and with methods callable by name
// (delayed and repeating invocations, animation key-frame relays).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/routine.h"

namespace platform {

class Engine;
class GameObject;

struct Vec3 {
  float x = 0, y = 0, z = 0;
  friend bool operator==(const Vec3&, const Vec3&) = default;
  Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Vec3 scaled(const Vec3& s) const { return {x * s.x, y * s.y, z * s.z}; }
};

// A reference to a component that reads as empty once the component has been
// destroyed (or destruction has been requested).
template <typename T>
class WeakRef {
 public:
  WeakRef() = default;
  WeakRef(T* p, std::weak_ptr<const void> life) : p_(p), life_(std::move(life)) {}
  T* get() const { return (p_ && !life_.expired() && !p_->is_destroyed()) ? p_ : nullptr; }
  T* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }
  void reset() { *this = WeakRef(); }

 private:
  T* p_ = nullptr;
  std::weak_ptr<const void> life_;
};

class Component {
 public:
  Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;
  virtual ~Component() = default;

  GameObject& game_object() const { return *object_; }
  Engine& engine() const;
  bool is_destroyed() const;

  std::weak_ptr<const void> life_token() const { return life_; }

  template <typename T = Component>
  WeakRef<T> ref() {
    return WeakRef<T>(static_cast<T*>(this), life_);
  }

 private:
  friend class GameObject;
  GameObject* object_ = nullptr;
  std::shared_ptr<const void> life_ = std::make_shared<int>(0);
};

// Methods callable by name, declared once per class:
//   const MethodTable& methods() const override {
//     static const auto t = MethodTable::of<TableManager>({{"OnNewRound", &TableManager::OnNewRound}});
//     return t;
//   }
class Behaviour;
class MethodTable {
 public:
  using Fn = std::function<void(Behaviour&)>;

  MethodTable() = default;
  template <typename T>
  static MethodTable of(std::initializer_list<std::pair<const char*, void (T::*)()>> entries,
                        const MethodTable* base = nullptr) {
    MethodTable t;
    if (base) t.fns_ = base->fns_;
    for (auto& [name, m] : entries) {
      auto fn = m;
      t.fns_[name] = [fn](Behaviour& b) { (static_cast<T&>(b).*fn)(); };
    }
    return t;
  }
  const Fn* find(std::string_view name) const {
    auto it = fns_.find(name);
    return it == fns_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Fn, std::less<>> fns_;
};

class Behaviour : public Component {
 public:
  // Lifecycle, dispatched by the engine in creation order.
  virtual void on_created() {}
  virtual void on_first_frame() {}
  virtual void on_fixed_step() {}
  virtual void on_focus(bool /*has_focus*/) {}
  virtual void on_pause(bool /*paused*/) {}
  virtual void on_destroy() {}

  virtual const MethodTable& methods() const;
  virtual std::string_view class_name() const { return "Behaviour"; }

  // Runs the named method now; an unknown name is logged and ignored.
  bool call_method(std::string_view name);
  bool has_method(std::string_view name) const { return methods().find(name) != nullptr; }

  // Delayed and repeating invocation by method name, in seconds of the engine clock.
  void invoke(std::string_view method, double delay);
  void invoke_repeating(std::string_view method, double first_delay, double period);
  void cancel_invoke();
  void cancel_invoke(std::string_view method);
  bool is_invoking() const;
  bool is_invoking(std::string_view method) const;

  // Starts a routine on this behaviour: its first step runs inside this call.
  void start_routine(Routine r);
  void stop_all_routines();
  size_t running_routines() const;

  bool created() const { return created_; }
  bool started() const { return started_; }
  uint64_t creation_order() const { return order_; }

 private:
  friend class Engine;
  friend class GameObject;
  bool created_ = false;
  bool started_ = false;
  uint64_t order_ = 0;
};

class GameObject {
 public:
  GameObject(Engine& engine, std::string name);
  GameObject(const GameObject&) = delete;
  GameObject& operator=(const GameObject&) = delete;
  ~GameObject();

  Engine& engine() const { return *engine_; }
  const std::string& name() const { return name_; }
  void set_name(std::string n) { name_ = std::move(n); }

  // An inactive object and its subtree get no updates and count as hidden.
  bool active_self() const { return active_; }
  bool active_in_hierarchy() const;
  void set_active(bool active);
  bool is_destroyed() const { return destroyed_; }

  GameObject* parent() const { return parent_; }
  size_t child_count() const { return children_.size(); }
  GameObject* child(size_t index) const;  // nullptr when out of range
  GameObject* find_child(std::string_view name) const;
  // Path of child names separated by '/', from this object.
  GameObject* find(std::string_view path) const;
  GameObject& add_child(std::string name);
  // Moves this object under new_parent (appended last); keeps the world position if asked.
  void set_parent(GameObject& new_parent, bool keep_world_position = false);
  size_t sibling_index() const;

  Vec3 local_position() const { return local_position_; }
  void set_local_position(Vec3 p) { local_position_ = p; }
  Vec3 local_scale() const { return local_scale_; }
  void set_local_scale(Vec3 s) { local_scale_ = s; }
  Vec3 world_position() const;
  void set_world_position(Vec3 p);
  Vec3 world_scale() const;

  template <typename T, typename... Args>
  T& add_component(Args&&... args) {
    auto c = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *c;
    attach(std::move(c));
    return ref;
  }
  template <typename T>
  T* get_component() const {
    for (auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get()); t && !c->is_destroyed()) return t;
    return nullptr;
  }
  template <typename T>
  std::vector<T*> get_components() const {
    std::vector<T*> out;
    for (auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    return out;
  }
  // Depth first, this object first; inactive subtrees skipped unless asked.
  template <typename T>
  std::vector<T*> get_components_in_children(bool include_inactive = false) const {
    std::vector<T*> out;
    collect<T>(out, include_inactive);
    return out;
  }
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

  // Calls the named method on every behaviour of this object that has it
  // (animation key-frame events); logs an error when none has.
  void send_message(std::string_view method);

 private:
  friend class Engine;
  void attach(std::unique_ptr<Component> c);
  template <typename T>
  void collect(std::vector<T*>& out, bool include_inactive) const {
    if (destroyed_ || (!include_inactive && !active_)) return;
    for (auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    for (auto& ch : children_) ch->collect<T>(out, include_inactive);
  }
  void for_each_behaviour(const std::function<void(Behaviour&)>& fn);
  void mark_destroyed();

  Engine* engine_;
  std::string name_;
  bool active_ = true;
  bool destroyed_ = false;
  GameObject* parent_ = nullptr;
  std::vector<std::unique_ptr<GameObject>> children_;
  std::vector<std::unique_ptr<Component>> components_;
  Vec3 local_position_{};
  Vec3 local_scale_{1, 1, 1};
};

}  // namespace platform
