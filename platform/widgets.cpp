/*
 * Implements how the widget models react to input and to time. Setters for toggles, sliders,
 * drop-downs and text store the new state before they invoke the change event, so a handler that
 * reads the widget back sees the new value, and an unchanged value fires nothing. Toggles and
 * their group hold raw pointers to each other, which both destructors undo. Typed edits all pass
 * through InputField::replace, while clips advance only in on_fixed_step, which fires key-frame
 * events and then moves on to the queue.
 */
#include "platform/widgets.h"

#include <algorithm>
#include <cmath>

#include "platform/engine.h"
#include "platform/log.h"

namespace platform {

// --- rich text ---

std::string rich_text_escape(std::string_view text) {
  std::string out;
  // The plain size is a lower bound; each escaped character makes the result longer, as "a<b"
  // becomes "a&lt;b".
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Leaves out untouched when it returns 0. A text shorter than an entity is no problem, since
// substr stops at the end.
size_t rich_text_entity(std::string_view text, char& out) {
  static const std::pair<std::string_view, char> entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
  for (auto& [name, ch] : entities)
    if (text.substr(0, name.size()) == name) {
      out = ch;
      return name.size();
    }
  return 0;
}

// Decodes in a single pass, so "&amp;lt;" gives "&lt;" and not "<". Whatever stands between '<'
// and the next '>' is dropped, whether or not it is a known tag.
std::string rich_text_plain(std::string_view markup) {
  std::string out;
  size_t n = 0;
  for (size_t i = 0; i < markup.size(); ++i) {
    const char c = markup[i];
    if (c == '<') {
      const size_t close = markup.find('>', i);
      if (close == std::string_view::npos) {
        // An unclosed '<' is ordinary text: the rest is copied as it stands, with its entities
        // left undecoded.
        out += markup.substr(i);
        break;
      }
      i = close;
    } else if (char ch; c == '&' && (n = rich_text_entity(markup.substr(i), ch)) > 0) {
      out += ch;
      // One less than the entity's length, because the loop's ++i takes the last step.
      i += n - 1;
    } else {
      out += c;
    }
  }
  return out;
}

// --- Button ---

bool Button::click() {
  if (!interactable_ || is_destroyed() || !game_object().active_in_hierarchy()) return false;
  on_click_.invoke();
  return true;
}

// --- Toggle ---

Toggle::~Toggle() {
  // Leaves the group, which would otherwise keep a pointer to a dead toggle.
  set_group(nullptr);
}

void Toggle::set_group(ToggleGroup* g) {
  if (group_) std::erase(group_->toggles_, this);
  group_ = g;
  if (group_) {
    group_->toggles_.push_back(this);
    // A toggle that joins while on switches the other members off, without events.
    if (on_) group_->turned_on(*this, false);
  }
}

void Toggle::set_is_on(bool on) {
  apply(on, true);
}
void Toggle::set_is_on_without_notify(bool on) {
  apply(on, false);
}

void Toggle::apply(bool on, bool notify) {
  if (!on && group_ && !group_->allow_switch_off_) {
    const bool other_on = std::any_of(group_->toggles_.begin(), group_->toggles_.end(),
                                      [this](Toggle* t) { return t != this && t->on_; });
    // With A on and B off, switching A off turns the request back into on, which equals A's state,
    // so the next check returns with no event.
    if (!other_on) on = true;  // the group keeps one toggle on
  }
  if (on_ == on) return;
  on_ = on;
  // Runs before this toggle's own event, so listeners hear the others go off first and then this
  // one go on.
  if (on_ && group_) group_->turned_on(*this, notify);
  if (notify) changed_.invoke(on_);
}

bool Toggle::click() {
  if (is_destroyed() || !game_object().active_in_hierarchy()) return false;
  set_is_on(!on_);
  return true;
}

ToggleGroup::~ToggleGroup() {
  // Toggles may outlive the group; a stale group_ would make their destructor write into a freed
  // list.
  for (Toggle* t : toggles_) t->group_ = nullptr;
}

bool ToggleGroup::any_on() const {
  return std::any_of(toggles_.begin(), toggles_.end(), [](Toggle* t) { return t->is_on(); });
}

void ToggleGroup::turned_on(Toggle& t, bool notify) {
  // A copy, because a handler invoked below may move toggles in or out of the group and so change
  // toggles_ during the loop.
  const auto members = toggles_;
  for (Toggle* other : members) {
    if (other == &t || !other->on_) continue;
    other->on_ = false;
    if (notify) other->changed_.invoke(false);
  }
}

// --- Slider ---

void Slider::reclamp(float v) {
  // Bounds are applied as a clamp to [min, max] in that order, so a minimum
  // above the maximum wins for values below it.
  if (v < min_) {
    v = min_;
  } else if (v > max_) {
    v = max_;
  }
  if (whole_) v = std::nearbyint(v);  // halves to the even neighbour
  if (v == value_) return;
  value_ = v;
  changed_.invoke(value_);
}

void Slider::set_value(float v) {
  reclamp(v);
}
void Slider::set_min_value(float v) {
  min_ = whole_ ? std::nearbyint(v) : v;
  reclamp(value_);
}
void Slider::set_max_value(float v) {
  max_ = whole_ ? std::nearbyint(v) : v;
  reclamp(value_);
}
void Slider::set_whole_numbers(bool w) {
  whole_ = w;
  // Bounds are rounded before the value, so rounding the clamped value cannot leave the range: 0.4
  // to 2.6 becomes 0 to 3. Switching whole numbers off does not bring the old bounds back.
  if (w) {
    min_ = std::nearbyint(min_);
    max_ = std::nearbyint(max_);
  }
  reclamp(value_);
}

// --- Dropdown ---

void Dropdown::set_value(int v) {
  // An empty list gives 0 rather than -1, which keeps the clamp's bounds in order. With three
  // options, 7 becomes 2.
  const int top = std::max<int>(0, static_cast<int>(options_.size()) - 1);
  v = std::clamp(v, 0, top);
  if (v == value_) return;
  value_ = v;
  changed_.invoke(value_);
}

void Dropdown::set_options(std::vector<std::string> o) {
  options_ = std::move(o);
  const int top = std::max<int>(0, static_cast<int>(options_.size()) - 1);
  // Clamps without firing the change event, unlike set_value.
  value_ = std::clamp(value_, 0, top);
}

// --- InputField ---

void InputField::set_text(std::string t) {
  if (t == text_) return;
  text_ = std::move(t);
  caret_ = anchor_ = text_.size();
  redraw();
  changed_.invoke(text_);
}

namespace {
bool continuation(unsigned char c) {
  // UTF-8 bytes after the first of a character have the form 10xxxxxx.
  return (c & 0xC0) == 0x80;
}
}  // namespace

size_t InputField::boundary(size_t pos) const {
  pos = std::min(pos, text_.size());
  while (pos > 0 && pos < text_.size() && continuation(text_[pos])) --pos;
  return pos;
}

std::string InputField::selected_text() const {
  const auto [from, to] = std::minmax(caret_, anchor_);
  return text_.substr(from, to - from);
}

void InputField::set_caret(size_t pos, bool extend_selection) {
  caret_ = boundary(pos);
  if (!extend_selection) anchor_ = caret_;
}

void InputField::select_all() {
  anchor_ = 0;
  caret_ = text_.size();
}

void InputField::move_caret(int chars, bool extend_selection) {
  if (!extend_selection && has_selection() && chars != 0) {
    // A plain arrow collapses the selection to its side, as text fields do.
    const auto [from, to] = std::minmax(caret_, anchor_);
    // With the caret at 5 and the anchor at 2, left puts both at 2 and right puts both at 5,
    // however large chars is.
    caret_ = anchor_ = chars < 0 ? from : to;
    return;
  }
  // Each round crosses one whole character: in "aé", three bytes long, one step left from 3 passes
  // the continuation byte at 2 and stops at 1.
  size_t pos = caret_;
  for (; chars < 0 && pos > 0; ++chars) {
    --pos;
    while (pos > 0 && continuation(text_[pos])) --pos;
  }
  for (; chars > 0 && pos < text_.size(); --chars) {
    ++pos;
    while (pos < text_.size() && continuation(text_[pos])) ++pos;
  }
  set_caret(pos, extend_selection);
}

void InputField::move_caret_word(int direction, bool extend_selection) {
  // Words are runs of anything but spaces; a password field has one word.
  size_t pos = caret_;
  auto space = [&](size_t i) { return type_ != ContentType::password && text_[i] == ' '; };
  // Both directions skip spaces first and then a word: in "ab cd", right from 0 stops at 2, then
  // at 5, and left from 5 stops at 3.
  if (direction < 0) {
    while (pos > 0 && space(pos - 1)) --pos;
    while (pos > 0 && !space(pos - 1)) --pos;
  } else {
    while (pos < text_.size() && space(pos)) ++pos;
    while (pos < text_.size() && !space(pos)) ++pos;
  }
  set_caret(pos, extend_selection);
}

void InputField::replace(size_t from, size_t to, std::string_view with) {
  // Edits a copy so the result can be compared with the old text. Typing "b" over a selected "b"
  // only collapses the selection and fires nothing.
  std::string t = text_;
  t.replace(from, to - from, with);
  const size_t caret = from + with.size();
  if (t == text_) {
    caret_ = anchor_ = caret;
    return;
  }
  text_ = std::move(t);
  caret_ = anchor_ = caret;
  redraw();
  changed_.invoke(text_);
}

void InputField::insert(std::string_view utf8) {
  const auto [from, to] = std::minmax(caret_, anchor_);
  replace(from, to, utf8);
}

void InputField::erase_backward() {
  // Selects the character to delete, then replaces it with nothing. At the start of the text the
  // selection stays empty, so nothing changes.
  if (!has_selection()) move_caret(-1, true);
  insert({});
}

void InputField::erase_forward() {
  if (!has_selection()) move_caret(1, true);
  insert({});
}

size_t InputField::displayed_offset(size_t text_offset) const {
  text_offset = std::min(text_offset, text_.size());
  // Compares the strings rather than the type, since a new content type does not reach shown_
  // until a redraw.
  if (shown_ == text_) return text_offset;
  size_t chars = 0;  // the marks are one byte per character
  for (size_t i = 0; i < text_offset; ++i)
    if (!continuation(text_[i])) ++chars;
  return std::min(chars, shown_.size());
}

void InputField::force_label_update() {
  redraw();
}

void InputField::redraw() {
  if (type_ == ContentType::password) {
    // One mark per character, not per byte of UTF-8.
    size_t chars = 0;
    for (unsigned char c : text_)
      if ((c & 0xC0) != 0x80) ++chars;
    shown_.assign(chars, '*');
  } else {
    shown_ = text_;
  }
}

// --- Animation ---

void Animation::add_clip(AnimationClip clip) {
  // Sorted so that events falling in the same step are sent in time order.
  std::sort(clip.events.begin(), clip.events.end(),
            [](auto& a, auto& b) { return a.time < b.time; });
  if (default_clip_.empty()) default_clip_ = clip.name;
  clips_[clip.name] = std::move(clip);
}

void Animation::start(const std::string& name) {
  current_ = name;
  t_ = 0;
  fresh_ = true;
  history_.push_back(name);
}

bool Animation::play(std::string_view name) {
  const std::string clip(name.empty() ? default_clip_ : name);
  if (!clips_.count(clip)) {
    log_error("animation of '{}' has no clip named '{}'", game_object().name(), clip);
    return false;
  }
  queue_.clear();
  start(clip);
  return true;
}

bool Animation::play_queued(std::string_view name) {
  const std::string clip(name);
  if (!clips_.count(clip)) {
    log_error("animation of '{}' has no clip named '{}'", game_object().name(), clip);
    return false;
  }
  if (current_.empty()) {
    start(clip);
  } else {
    queue_.push_back(clip);
  }
  return true;
}

double Animation::clip_time() const {
  return current_.empty() ? 0 : t_ * engine().fixed_delta();
}

double Animation::clip_length() const {
  if (current_.empty()) return 0;
  auto it = clips_.find(current_);
  return it == clips_.end() ? 0 : it->second.length;
}

void Animation::stop() {
  current_.clear();
  queue_.clear();
}

void Animation::on_fixed_step() {
  // Clip time is counted in whole fixed steps so key frames land on exact steps.
  int64_t budget = 1;
  // A clip of zero length uses up no budget, so several can finish in one step; the guard stops an
  // endless chain after 16 passes.
  for (int guard = 0; guard < 16 && !current_.empty() && budget > 0; ++guard) {
    const AnimationClip& clip = clips_.at(current_);
    const int64_t length = engine().steps_for(clip.length);
    const int64_t from = t_;
    const int64_t to = std::min(length, t_ + budget);
    const std::string playing = current_;
    for (const KeyFrameEvent& ev : clip.events) {
      const int64_t at = engine().steps_for(ev.time);
      // Later steps cover the times after from up to and including to, so no event fires twice.
      // The first step also takes in time 0, which "at > from" would miss.
      const bool due = fresh_ ? at <= to : (at > from && at <= to);
      if (due) {
        game_object().send_message(ev.method);
        // Going on would overwrite the position and fresh_ flag that the relay's call to play has
        // just set.
        if (current_ != playing || t_ != from) return;  // the relay started something else
      }
    }
    fresh_ = false;
    budget -= to - from;
    t_ = to;
    if (t_ < length) return;
    current_.clear();
    if (queue_.empty()) return;
    // Copied, because the erase below destroys the queue's own string.
    const std::string next = queue_.front();
    queue_.erase(queue_.begin());
    start(next);
  }
}

// --- AudioSource ---

AudioSource::~AudioSource() {
  if (engine_ && playing_) engine_->audio().stop(id_);
}

void AudioSource::play() {
  playing_ = true;
  started_at_ = is_destroyed() ? 0 : engine().time();
  ++plays_;
  if (is_destroyed()) return;
  if (!engine_) {
    engine_ = &engine();
    id_ = engine_->next_audio_source();
  }
  engine_->audio().play(id_, clip_, loop_);
}

void AudioSource::stop() {
  if (engine_ && playing_) engine_->audio().stop(id_);
  playing_ = false;
}

bool AudioSource::is_playing() const {
  if (!playing_ || !clip_) return false;
  if (loop_) return true;
  // playing_ stays true after a clip runs out, so the end is worked out from time: started at 10
  // with a length of 2.5 seconds, it reads as stopped from 12.5 on.
  return engine().time() < started_at_ + clip_->length_seconds;
}

}  // namespace platform
