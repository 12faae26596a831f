// UI widget models: the state and events of labels, images, buttons, toggles,
// sliders, drop-downs, text inputs, animations and audio sources. Nothing is
// drawn here; the desktop client's renderer reads these components.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/device.h"
#include "platform/object.h"

namespace platform {

// A list of listeners. Scene-bound handlers run first, then the added
// listeners in the order added. A call runs the listeners that were there
// when it began: adding or removing during a call changes only later calls.
template <typename... Args>
class Event {
 public:
  using Fn = std::function<void(Args...)>;
  using Id = uint64_t;

  void bind(Fn fn) { bound_.push_back(std::move(fn)); }
  Id add_listener(Fn fn) {
    const Id id = next_++;
    listeners_.emplace_back(id, std::move(fn));
    return id;
  }
  bool remove_listener(Id id) {
    return std::erase_if(listeners_, [id](auto& l) { return l.first == id; }) > 0;
  }
  void remove_all_listeners() { listeners_.clear(); }
  size_t listener_count() const { return listeners_.size(); }
  size_t bound_count() const { return bound_.size(); }

  void invoke(Args... args) const {
    const auto bound = bound_;
    const auto listeners = listeners_;
    for (auto& fn : bound) fn(args...);
    for (auto& [id, fn] : listeners) fn(args...);
  }

 private:
  std::vector<Fn> bound_;
  std::vector<std::pair<Id, Fn>> listeners_;
  Id next_ = 1;
};

struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  friend bool operator==(const Color&, const Color&) = default;
  static Color white() { return {1, 1, 1, 1}; }
  static Color green() { return {0, 1, 0, 1}; }
  static Color red() { return {1, 0, 0, 1}; }
  static Color clear() { return {0, 0, 0, 0}; }
};

// Rich-text markup of labels: <b>, <i>, <size=N>, <color=#rrggbb>. Text from
// players or peers goes through rich_text_escape so it shows as typed.
std::string rich_text_escape(std::string_view text);
// What a label shows once its markup is applied (tags removed, entities decoded).
std::string rich_text_plain(std::string_view markup);
// The entity at the start of `text` ("&amp;", "&lt;", "&gt;"): its length and
// the character it stands for in `out`; 0 when the text starts with none.
size_t rich_text_entity(std::string_view text, char& out);

class Label : public Component {
 public:
  const std::string& text() const { return text_; }
  void set_text(std::string t) { text_ = std::move(t); }

 private:
  std::string text_;
};

class Image : public Component {
 public:
  const Picture& picture() const { return picture_; }
  void set_picture(Picture p) { picture_ = std::move(p); }
  float fill_amount() const { return fill_; }
  void set_fill_amount(float f) { fill_ = f < 0 ? 0 : (f > 1 ? 1 : f); }
  Color color() const { return color_; }
  void set_color(Color c) { color_ = c; }
  bool enabled() const { return enabled_; }
  void set_enabled(bool e) { enabled_ = e; }

 private:
  Picture picture_;
  float fill_ = 1;
  Color color_ = Color::white();
  bool enabled_ = true;
};

class Button : public Component {
 public:
  bool interactable() const { return interactable_; }
  void set_interactable(bool i) { interactable_ = i; }
  Event<>& on_click() { return on_click_; }
  // A press: runs the click event when the button is interactable and shown.
  bool click();

 private:
  bool interactable_ = true;
  Event<> on_click_;
};

class ToggleGroup;

class Toggle : public Component {
 public:
  ~Toggle() override;
  bool is_on() const { return on_; }
  // Fires the value-changed event when the value changes; in a group that
  // allows no switch-off, the last toggle on cannot be switched off.
  void set_is_on(bool on);
  void set_is_on_without_notify(bool on);
  void set_group(ToggleGroup* g);
  ToggleGroup* group() const { return group_; }
  Event<bool>& on_value_changed() { return changed_; }
  bool click();  // a press flips the toggle

 private:
  friend class ToggleGroup;
  void apply(bool on, bool notify);
  bool on_ = false;
  ToggleGroup* group_ = nullptr;
  Event<bool> changed_;
};

class ToggleGroup : public Component {
 public:
  ~ToggleGroup() override;
  bool allow_switch_off() const { return allow_switch_off_; }
  void set_allow_switch_off(bool a) { allow_switch_off_ = a; }
  bool any_on() const;
  const std::vector<Toggle*>& toggles() const { return toggles_; }

 private:
  friend class Toggle;
  void turned_on(Toggle& t, bool notify);
  std::vector<Toggle*> toggles_;
  bool allow_switch_off_ = false;
};

class Slider : public Component {
 public:
  float min_value() const { return min_; }
  float max_value() const { return max_; }
  float value() const { return value_; }
  bool whole_numbers() const { return whole_; }
  // Setting the value, or bounds that clamp it, fires the value-changed event
  // whenever the value changes, exactly as a drag does.
  void set_value(float v);
  void set_min_value(float v);
  void set_max_value(float v);
  void set_whole_numbers(bool w);
  // What a key press moves the value by: to the next multiple of this step
  // that lies in the range. 0 (the default) leaves the step to the input side.
  float key_step() const { return key_step_; }
  void set_key_step(float step) { key_step_ = step > 0 ? step : 0; }
  Event<float>& on_value_changed() { return changed_; }

 private:
  void reclamp(float v);
  float min_ = 0, max_ = 1, value_ = 0;
  float key_step_ = 0;
  bool whole_ = false;
  Event<float> changed_;
};

class Dropdown : public Component {
 public:
  int value() const { return value_; }
  void set_value(int v);
  const std::vector<std::string>& options() const { return options_; }
  void set_options(std::vector<std::string> o);
  Event<int>& on_value_changed() { return changed_; }

 private:
  int value_ = 0;
  std::vector<std::string> options_;
  Event<int> changed_;
};

class InputField : public Component {
 public:
  enum class ContentType { standard, password };
  const std::string& text() const { return text_; }
  void set_text(std::string t);
  ContentType content_type() const { return type_; }
  // Takes effect on the shown text at the next text change or forced redraw.
  void set_content_type(ContentType t) { type_ = t; }
  void force_label_update();
  // What the field shows: the text, or one '*' per character in password mode.
  const std::string& displayed_text() const { return shown_; }
  Event<std::string>& on_value_changed() { return changed_; }

  // Editing as a person types. Positions are byte offsets into text(), always
  // on UTF-8 character boundaries; the selection runs between the caret and
  // its anchor (equal when nothing is selected). set_text puts the caret at
  // the end. Every edit that changes the text fires value-changed once.
  size_t caret() const { return caret_; }
  size_t selection_anchor() const { return anchor_; }
  bool has_selection() const { return caret_ != anchor_; }
  std::string selected_text() const;
  void set_caret(size_t pos, bool extend_selection = false);
  void select_all();
  // Moves by characters (negative: left), or to the next word boundary.
  void move_caret(int chars, bool extend_selection = false);
  void move_caret_word(int direction, bool extend_selection = false);
  // Replaces the selection, or inserts at the caret; the caret ends after it.
  void insert(std::string_view utf8);
  void erase_backward();  // Backspace: the selection, or the character before the caret
  void erase_forward();   // Delete: the selection, or the character after it
  // The offset in displayed_text() that matches a text offset (password marks).
  size_t displayed_offset(size_t text_offset) const;

 private:
  void redraw();
  void replace(size_t from, size_t to, std::string_view with);
  size_t boundary(size_t pos) const;  // pos moved back onto a character start
  std::string text_;
  std::string shown_;
  ContentType type_ = ContentType::standard;
  Event<std::string> changed_;
  size_t caret_ = 0;
  size_t anchor_ = 0;
};

struct KeyFrameEvent {
  double time;         // seconds from the clip's start
  std::string method;  // relay method called on the object's behaviours
};

struct AnimationClip {
  std::string name;
  double length = 0;
  std::vector<KeyFrameEvent> events;
};

// Plays clips by name, advanced by the fixed step; key-frame events call a
// named method on the behaviours of the same object.
class Animation : public Behaviour {
 public:
  void add_clip(AnimationClip clip);
  void set_default_clip(std::string name) { default_clip_ = std::move(name); }
  bool has_clip(std::string_view name) const { return clips_.count(std::string(name)) > 0; }
  // Starts the clip from its beginning, dropping what played or was queued.
  bool play(std::string_view name = {});
  // Plays the clip after the one playing (or at once when none plays).
  bool play_queued(std::string_view name);
  void stop();
  bool is_playing() const { return !current_.empty(); }
  const std::string& current_clip() const { return current_; }
  // Seconds into the clip playing and its length; both 0 when none plays.
  double clip_time() const;
  double clip_length() const;
  const std::vector<std::string>& queue() const { return queue_; }
  // Every clip started, in order (for tests and the renderer).
  const std::vector<std::string>& history() const { return history_; }

  void on_fixed_step() override;
  std::string_view class_name() const override { return "Animation"; }

 private:
  void start(const std::string& name);
  std::map<std::string, AnimationClip> clips_;
  std::string default_clip_;
  std::string current_;
  int64_t t_ = 0;       // fixed steps into the current clip
  bool fresh_ = false;  // nothing of the current clip has played yet
  std::vector<std::string> queue_;
  std::vector<std::string> history_;
};

// Plays through the engine's audio output; stops when it is destroyed.
class AudioSource : public Component {
 public:
  ~AudioSource() override;
  const AudioClip& clip() const { return clip_; }
  void set_clip(AudioClip c) { clip_ = std::move(c); }
  bool loop() const { return loop_; }
  void set_loop(bool l) { loop_ = l; }
  void play();  // from the start
  void stop();
  bool is_playing() const;
  int play_count() const { return plays_; }

 private:
  uint64_t id_ = 0;  // this source at the engine's audio output, from the first play
  Engine* engine_ = nullptr;
  AudioClip clip_;
  bool loop_ = false;
  bool playing_ = false;
  double started_at_ = 0;
  int plays_ = 0;
};

}  // namespace platform
