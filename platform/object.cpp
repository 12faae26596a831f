/*
 * Implements the scene tree and the behaviours it carries. A parent owns its children and
 * components through unique_ptr, while links upward are raw pointers. Attaching a component sets
 * its owner and then registers it with the engine if it is a behaviour; timing and routine calls
 * forward to that engine, so they need an attached behaviour. World position and scale are not
 * cached but worked out by walking up the parents.
 */
#include "platform/object.h"

#include <algorithm>

#include "platform/engine.h"
#include "platform/log.h"

namespace platform {

// --- Component ---

Engine& Component::engine() const { return object_->engine(); }
// A component not yet attached has no object and counts as destroyed, so a WeakRef to it reads as
// empty until attach() has run.
bool Component::is_destroyed() const { return object_ == nullptr || object_->is_destroyed(); }

// --- Behaviour ---

const MethodTable& Behaviour::methods() const {
  static const MethodTable empty;
  return empty;
}

bool Behaviour::call_method(std::string_view name) {
  const MethodTable::Fn* fn = methods().find(name);
  if (!fn) {
    log_error("{} has no method named '{}'", class_name(), name);
    return false;
  }
  (*fn)(*this);
  return true;
}

void Behaviour::invoke(std::string_view method, double delay) {
  engine().schedule_invoke(*this, method, delay, 0, false);
}
void Behaviour::invoke_repeating(std::string_view method, double first_delay, double period) {
  engine().schedule_invoke(*this, method, first_delay, period, true);
}
void Behaviour::cancel_invoke() { engine().cancel_invokes(*this); }
void Behaviour::cancel_invoke(std::string_view method) {
  // An empty name cancels nothing; cancelling everything takes the overload without arguments.
  if (!method.empty()) engine().cancel_invokes(*this, method);
}
bool Behaviour::is_invoking() const { return engine().has_invoke(*this); }
bool Behaviour::is_invoking(std::string_view method) const {
  return !method.empty() && engine().has_invoke(*this, method);
}
void Behaviour::start_routine(Routine r) { engine().start_routine(*this, std::move(r)); }
void Behaviour::stop_all_routines() { engine().stop_routines(*this); }
size_t Behaviour::running_routines() const { return engine().routine_count(*this); }

// --- GameObject ---

GameObject::GameObject(Engine& engine, std::string name) : engine_(&engine), name_(std::move(name)) {}
GameObject::~GameObject() = default;

bool GameObject::active_in_hierarchy() const {
  for (const GameObject* o = this; o; o = o->parent_)
    if (!o->active_ || o->destroyed_) return false;
  return true;
}

void GameObject::set_active(bool active) {
  if (active_ == active) return;
  // The effective state is sampled before and after the flag changes, because an ancestor can mask
  // it: switching on a child of an inactive parent gives false both times, and the engine is not
  // told.
  const bool was = active_in_hierarchy();
  active_ = active;
  const bool now = active_in_hierarchy();
  if (was && !now) engine_->object_deactivated(*this);
  if (!was && now) engine_->object_activated(*this);
}

GameObject* GameObject::child(size_t index) const {
  return index < children_.size() ? children_[index].get() : nullptr;
}

GameObject* GameObject::find_child(std::string_view name) const {
  for (auto& c : children_)
    if (c->name_ == name && !c->destroyed_) return c.get();
  return nullptr;
}

GameObject* GameObject::find(std::string_view path) const {
  const GameObject* at = this;
  while (!path.empty() && at) {
    const size_t slash = path.find('/');
    // For "a/b" the first pass finds "a" and leaves "b"; the second has no slash, takes the whole
    // rest and empties the path. A missing name makes `at` null and ends the loop; an empty path
    // returns this object.
    at = at->find_child(path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  return const_cast<GameObject*>(at);
}

GameObject& GameObject::add_child(std::string name) {
  auto obj = std::make_unique<GameObject>(*engine_, std::move(name));
  obj->parent_ = this;
  GameObject& ref = *obj;
  children_.push_back(std::move(obj));
  return ref;
}

void GameObject::set_parent(GameObject& new_parent, bool keep_world_position) {
  if (!parent_ || &new_parent == parent_) return;
  for (const GameObject* a = &new_parent; a; a = a->parent_)
    if (a == this) return;  // would make a cycle
  // Read while the old parent chain is still in place; after the move it would give a different
  // position.
  const Vec3 world = world_position();
  auto& siblings = parent_->children_;
  auto it = std::find_if(siblings.begin(), siblings.end(), [&](auto& p) { return p.get() == this; });
  // Ownership is taken out before the erase, which would otherwise destroy this object in the
  // middle of its own method.
  std::unique_ptr<GameObject> self = std::move(*it);
  siblings.erase(it);
  parent_ = &new_parent;
  new_parent.children_.push_back(std::move(self));
  if (keep_world_position) set_world_position(world);
}

size_t GameObject::sibling_index() const {
  if (!parent_) return 0;
  for (size_t i = 0; i < parent_->children_.size(); ++i)
    if (parent_->children_[i].get() == this) return i;
  return 0;
}

Vec3 GameObject::world_scale() const {
  Vec3 s = local_scale_;
  for (const GameObject* p = parent_; p; p = p->parent_) s = s.scaled(p->local_scale_);
  return s;
}

Vec3 GameObject::world_position() const {
  if (!parent_) return local_position_;
  // The parent's scale applies to the offset, this object's own does not: parent at x 10 with
  // scale 2 and local x 3 give 10 + 3 * 2 = 16.
  return parent_->world_position() + local_position_.scaled(parent_->world_scale());
}

void GameObject::set_world_position(Vec3 p) {
  if (!parent_) {
    local_position_ = p;
    return;
  }
  const Vec3 ps = parent_->world_scale();
  const Vec3 d = p - parent_->world_position();
  // Inverts world_position(): 16 under that parent gives (16 - 10) / 2 = 3. An axis with parent
  // scale 0 has no inverse and gets 0.
  local_position_ = {ps.x != 0 ? d.x / ps.x : 0, ps.y != 0 ? d.y / ps.y : 0, ps.z != 0 ? d.z / ps.z : 0};
}

void GameObject::attach(std::unique_ptr<Component> c) {
  c->object_ = this;
  Component* raw = c.get();
  components_.push_back(std::move(c));
  if (auto* b = dynamic_cast<Behaviour*>(raw)) engine_->register_behaviour(*b);
}

void GameObject::send_message(std::string_view method) {
  bool found = false;
  for (auto& c : components_) {
    auto* b = dynamic_cast<Behaviour*>(c.get());
    // Checking first keeps call_method() from logging an error for each behaviour that lacks the
    // method.
    if (b && b->has_method(method)) {
      found = true;
      b->call_method(method);
    }
  }
  if (!found) log_error("no behaviour of '{}' has a method named '{}'", name_, method);
}

void GameObject::for_each_behaviour(const std::function<void(Behaviour&)>& fn) {
  for (auto& c : components_)
    if (auto* b = dynamic_cast<Behaviour*>(c.get())) fn(*b);
  for (auto& ch : children_) ch->for_each_behaviour(fn);
}

void GameObject::mark_destroyed() {
  // Only flags are set here; nothing is freed. Descendants need their own flag because
  // Component::is_destroyed() looks at its own object and not at the ancestors.
  destroyed_ = true;
  for (auto& ch : children_) ch->mark_destroyed();
}

}  // namespace platform
