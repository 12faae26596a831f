/*
 * Turns SDL mouse, wheel, key and text events into actions on the widgets of the current view.
 * `handle` converts window positions to design pixels, then passes each event on. A press picks
 * one gesture (choosing from an open list, selecting text, dragging a slider, scrolling or
 * clicking), later moves continue it and the release ends it. Keys go to the first taker among
 * Tab, the open list, the focused field, the last used slider, the panels' Enter and Escape
 * buttons, and the layout's shortcuts. Widgets are held between events by weak references, so one
 * that has gone reads as null.
 */
#include "platform/render/input_router.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace platform::render {

namespace {

// Only vertical distance counts, and a press that moved exactly this far is still a click.
constexpr float kDragStart = 12;  // design pixels a press moves before it drags a list
constexpr float kWheelStep = 64;  // design pixels per wheel notch
// Half a blink cycle, in the unit of the time given to `tick_caret`: on for 0.53, then off for
// 0.53.
constexpr double kCaretBlink = 0.53;

bool shown(const Component* c) {
  return c && !c->is_destroyed() && c->game_object().active_in_hierarchy();
}

// A button counts only while it is interactable, so a disabled one lets the pointer search go on
// to what lies beneath. The other widgets count whatever their state.
bool interactive(const Node& n) {
  return (n.button && n.button->interactable()) || n.toggle || n.slider || n.dropdown || n.input;
}

// A node may carry several widgets: the input field wins and the button comes last. The result is
// null when there is none.
Component* widget_of(const Node& n) {
  if (n.input) return n.input;
  if (n.slider) return n.slider;
  if (n.dropdown) return n.dropdown;
  if (n.toggle) return n.toggle;
  return n.button;
}

// Where `steps` key presses move a slider: by its own key step onto the
// multiples of that step (so amounts read round), else by `fallback`. The
// slider clamps the result to its range.
float key_value(const Slider& s, int steps, float fallback) {
  const double v = s.value();
  if (s.key_step() <= 0) return static_cast<float>(v + steps * static_cast<double>(fallback));
  // With a step of 50, a value of 120 gives q = 2.4: one press up goes to 150, one press down to
  // 100. The 1e-6 absorbs rounding: a q of 2.9999999 would otherwise floor to 2, and a press up
  // would land on 3 again without moving.
  const double step = s.key_step(), q = v / step;
  const double k = steps > 0 ? std::floor(q + 1e-6) + steps : std::ceil(q - 1e-6) + steps;
  return static_cast<float>(k * step);
}

std::string lower(std::string s) {
  // The character goes through unsigned char because `std::tolower` is undefined for negative
  // values other than EOF.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// The `view`, `transform` and `measure` hooks are called without a test and must be set. `changed`
// and `scroll` are tested first and may be empty.
InputRouter::InputRouter(Engine& engine, Hooks hooks) : engine_(engine), hooks_(std::move(hooks)) {}

void InputRouter::reset() {
  hovered_.reset();
  pressed_.reset();
  // Tested before `focus_` is cleared. The other way round the test would fail and SDL would stay
  // in text input mode.
  if (focus_) SDL_StopTextInput();
  focus_.reset();
  covered_.reset();
  dragging_.reset();
  slider_focus_.reset();
  open_.reset();
  open_hover_ = -1;
  composition_.clear();
  scroll_dragging_ = false;
  selecting_ = false;
}

// A snapshot with plain pointers, taken from the weak references at this moment. It does not
// follow later changes, so take a new one for each use.
UiState InputRouter::ui() const {
  UiState u;
  u.hovered = hovered_.get();
  u.pressed = pressed_.get();
  u.focused = focus_.get();
  u.caret_on = caret_on_;
  u.composition = composition_;
  u.open = open_.get();
  u.open_hover = open_hover_;
  return u;
}

// True only when the caret flips, so the caller knows when a redraw is due. With the epoch at 10,
// a time of 10.6 is 0.6 into the 1.06 cycle (off) and 11.1 is 0.04 into the next (on). The time is
// stored even without focus, because `focus` and the edits restart the blink from it.
bool InputRouter::tick_caret(double now) {
  now_ = now;
  if (!focus_) return false;
  const bool on = std::fmod(now - caret_epoch_, 2 * kCaretBlink) < kCaretBlink;
  if (on == caret_on_) return false;
  caret_on_ = on;
  return true;
}

// Focusing the field that already has focus changes nothing, which keeps a half-composed text
// alive. On a real change the composition is dropped, since it belonged to the old field, and SDL
// text input is switched to match.
void InputRouter::focus(InputField* f) {
  if (f == focus_.get()) return;
  composition_.clear();
  if (f) {
    focus_ = f->ref<InputField>();
    SDL_StartTextInput();
  } else {
    focus_.reset();
    SDL_StopTextInput();
  }
  caret_epoch_ = now_;
  caret_on_ = true;
}

void InputRouter::after_action() {
  if (hooks_.changed) hooks_.changed();
}

// The topmost node at a point that `accept` takes, unless a dialog covers
// the point first: what lies under a dialog takes no pointer input.
template <typename Pred>
int InputRouter::topmost_below_dialogs(float x, float y, Pred accept) {
  SceneView& v = hooks_.view();
  // The search stops at a dialog as well as at an accepted node. A dialog that `accept` does not
  // take then becomes -1, while one that it does take, such as a dialog that scrolls, is returned
  // itself.
  const int i = v.hit(x, y, [&](const Node& n) { return n.style->modal || accept(n); });
  return i >= 0 && !accept(v.nodes()[i]) ? -1 : i;
}

// Keys reach what is drawn from the topmost node that blocks the pointer on,
// and the panels holding that node (the dialog itself); nothing drawn before.
bool InputRouter::keys_reach(int node) {
  const auto& nodes = hooks_.view().nodes();
  int top = -1;
  for (int i = static_cast<int>(nodes.size()) - 1; i >= 0 && top < 0; --i)
    if (nodes[i].style->modal) top = i;
  // Nodes are in drawing order. If the topmost dialog is node 7 and its parent is node 5, keys
  // reach 7 and up by index and 5 by the walk below, but not 6.
  if (top < 0 || node >= top) return true;
  for (int p = nodes[top].parent; p >= 0; p = nodes[p].parent)
    if (p == node) return true;
  return false;
}

// A component without a node in the view counts as reachable, so a button can be pressed by path
// even if it is not laid out.
bool InputRouter::keys_reach(const Component& c) {
  const int i = hooks_.view().index_of(&c.game_object());
  return i < 0 || keys_reach(i);
}

// Runs before key and text events, so that typing does not land in a field under a dialog. A field
// that is covered but still shown is remembered in `covered_` and gets its focus back once it is
// reachable again.
void InputRouter::keep_focus_reachable() {
  if (Slider* s = slider_focus_.get(); s && !keys_reach(*s)) slider_focus_.reset();
  SceneView& v = hooks_.view();
  // Stricter than `keys_reach`: a field without a node in the view does not count as reachable
  // here.
  auto reachable = [&](const InputField* f) {
    if (!shown(f)) return false;
    const int i = v.index_of(&f->game_object());
    return i >= 0 && keys_reach(i);
  };
  InputField* f = focus_.get();
  if (f && !reachable(f) && shown(f)) {
    covered_ = f->ref<InputField>();
    focus(nullptr);
    after_action();
  } else if (InputField* c = covered_.get(); c && (!f || !shown(f))) {
    if (!shown(c)) {
      covered_.reset();
    } else if (reachable(c)) {
      covered_.reset();
      focus(c);
      after_action();
    }
  }
}

int InputRouter::interactive_at(float x, float y) {
  return topmost_below_dialogs(x, y, [](const Node& n) { return n.drawn && interactive(n); });
}

// A press on a button inside a list finds the list here too, so a drag may start on top of a
// button.
int InputRouter::scroll_container_at(float x, float y) {
  return topmost_below_dialogs(x, y, [](const Node& n) { return n.style->scroll; });
}

// Accepts the -1 of a failed lookup and does nothing. The offset is kept under the node's path,
// not its index, and stays between 0 and the hidden length: content 500 with insets of 10 and 10
// in a viewport of 300 gives 220 at most, and 0 when everything fits.
void InputRouter::scroll_by(int node, float delta) {
  SceneView& v = hooks_.view();
  if (node < 0) return;
  const Node& n = v.nodes()[node];
  const bool horizontal = n.style->arrange == Style::Arrange::row;
  const float viewport = horizontal ? n.rect.w : n.rect.h;
  const float top = std::max(0.f, n.content + n.style->inner[1] + n.style->inner[3] - viewport);
  if (!hooks_.scroll) return;
  float& off = (*hooks_.scroll)[v.path_of(node)];
  off = std::clamp(off + delta, 0.f, top);
  after_action();
}

void InputRouter::set_slider_from(Slider& s, const Node& n, float x) {
  // The handle's centre travels from half a handle inside one end to half a handle inside the
  // other. For a slider at x 100, 220 wide with a handle of 20, the track runs from 110 to 310, so
  // x = 160 is a quarter of the range. The minimum width of 1 prevents a division by zero when the
  // handle fills the slider.
  const float hw = n.style->handle_size[0];
  const float track_x = n.rect.x + hw / 2, track_w = std::max(1.f, n.rect.w - hw);
  const float u = std::clamp((x - track_x) / track_w, 0.f, 1.f);
  s.set_value(s.min_value() + u * (s.max_value() - s.min_value()));
  after_action();
}

// Returns a byte offset into the field's text, not a character count.
size_t InputRouter::caret_at(const Node& n, float x) {
  // The character boundary nearest to x, measured in the field's own font.
  const InputField& f = *n.input;
  const std::string& text = f.text();
  const Transform t = hooks_.transform();
  FontSpec font = n.style->font;
  const float left = n.rect.x + n.style->padding[0];
  // Scaled to screen pixels, the unit `measure` answers in.
  const float target = (x - left) * t.scale;
  size_t best = 0;
  float best_d = std::fabs(target);
  for (size_t i = 1; i <= text.size(); ++i) {
    // UTF-8 continuation bytes are no place for a caret: in a two-byte character only the offsets
    // before and after it are tried.
    if (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Measures what the field displays, which can differ from its text, hence the mapped offset.
    const std::string shown = f.displayed_text().substr(0, f.displayed_offset(i));
    const float d = std::fabs(target - hooks_.measure(shown, font));
    if (d < best_d) best = i, best_d = d;
  }
  return best;
}

// A gesture under way takes the move and returns before the hover is worked out, so nothing else
// lights up during a drag.
void InputRouter::mouse_move(float x, float y) {
  mouse_x_ = x, mouse_y_ = y;
  SceneView& v = hooks_.view();
  if (Slider* s = dragging_.get()) {
    // The node is found through the slider, not the pointer, so the drag goes on when the pointer
    // leaves it.
    const int i = v.index_of(&s->game_object());
    if (i >= 0) set_slider_from(*s, v.nodes()[i], x);
    return;
  }
  if (selecting_) {
    if (InputField* f = focus_.get()) {
      const int i = v.index_of(&f->game_object());
      if (i >= 0) f->set_caret(caret_at(v.nodes()[i], x), true);
      after_action();
    }
    return;
  }
  if (scroll_dragging_) {
    // Looked up where the press began, so the same place keeps scrolling after the pointer has
    // left the list.
    const int i = scroll_container_at(press_x_, press_y_);
    if (i >= 0) scroll_by(i, last_y_ - y);
    last_y_ = y;
    return;
  }
  if (press_down_ && !dragging_ && !press_scroll_.empty() && std::fabs(y - press_y_) > kDragStart) {
    // The press was the start of a drag through a list: no click.
    scroll_dragging_ = true;
    pressed_.reset();
    const int i = scroll_container_at(press_x_, press_y_);
    // The first scroll makes up the whole distance since the press: from 200 to 185 it scrolls by
    // 15, not just the 3 beyond the threshold.
    if (i >= 0) scroll_by(i, press_y_ - y);
    last_y_ = y;
    return;
  }
  if (Dropdown* d = open_.get()) {
    const int i = v.index_of(&d->game_object());
    open_hover_ = -1;
    if (i >= 0)
      for (int k = 0; k < static_cast<int>(d->options().size()); ++k)
        if (dropdown_item_rect(v.nodes()[i], *v.layout(), k).contains(x, y)) open_hover_ = k;
  }
  const int h = interactive_at(x, y);
  Component* c = h >= 0 ? widget_of(v.nodes()[h]) : nullptr;
  if (c != hovered_.get()) hovered_ = c ? c->ref<Component>() : WeakRef<Component>();
}

// The move comes first, while the old press state still stands, so that the hover is current and
// the jump to this point is not measured against the new press.
void InputRouter::mouse_down(float x, float y, int clicks, bool shift) {
  mouse_move(x, y);
  SceneView& v = hooks_.view();
  press_x_ = x, press_y_ = y;
  press_down_ = true;
  scroll_dragging_ = false;
  press_scroll_.clear();
  if (Dropdown* d = open_.get()) {
    // An open list takes the press: a choice, or a press outside that closes it.
    const int i = v.index_of(&d->game_object());
    int chosen = -1;
    if (i >= 0)
      for (int k = 0; k < static_cast<int>(d->options().size()); ++k)
        if (dropdown_item_rect(v.nodes()[i], *v.layout(), k).contains(x, y)) chosen = k;
    open_.reset();
    open_hover_ = -1;
    if (chosen >= 0) d->set_value(chosen);
    after_action();
    return;
  }
  const int h = interactive_at(x, y);
  const int sc = scroll_container_at(x, y);
  // Noted before the early return below, so a list can also be dragged by its empty parts.
  if (sc >= 0) press_scroll_ = v.path_of(sc);
  if (h < 0) {
    focus(nullptr);
    slider_focus_.reset();
    return;
  }
  const Node& n = v.nodes()[h];
  if (n.input) {
    InputField* f = n.input;
    focus(f);
    // A double click does not start a drag selection, so a small move before the release leaves
    // the whole text selected.
    if (clicks >= 2) {
      f->select_all();
    } else {
      f->set_caret(caret_at(n, x), shift);
      selecting_ = true;
    }
    slider_focus_.reset();
    after_action();
    return;
  }
  focus(nullptr);
  if (n.slider) {
    dragging_ = n.slider->ref<Slider>();
    // Stays set after the release, so the arrow keys go on moving this slider.
    slider_focus_ = dragging_;
    set_slider_from(*n.slider, n, x);
    return;
  }
  slider_focus_.reset();
  if (n.dropdown) {
    open_ = n.dropdown->ref<Dropdown>();
    // Starts on the current choice, so the arrow keys move from there.
    open_hover_ = n.dropdown->value();
    after_action();
    return;
  }
  // Only a toggle or an interactable button is left here, so the widget is not null. It is clicked
  // on release.
  pressed_ = widget_of(n)->ref<Component>();
}

// The move runs while the gesture flags are still set, so a drag gets its last position before
// they are cleared.
void InputRouter::mouse_up(float x, float y) {
  mouse_move(x, y);
  press_down_ = false;
  dragging_.reset();
  selecting_ = false;
  const bool was_drag = scroll_dragging_;
  scroll_dragging_ = false;
  press_scroll_.clear();
  Component* p = pressed_.get();
  pressed_.reset();
  // A click needs the release to be over the same widget as the press, with no list drag between.
  // Sliding off a button before letting go cancels it.
  if (!p || was_drag || p != hovered_.get() || !shown(p)) return;
  if (auto* b = dynamic_cast<Button*>(p)) {
    b->click();
  } else if (auto* t = dynamic_cast<Toggle*>(p)) {
    t->click();
  }
  after_action();
}

void InputRouter::wheel(float dy) {
  // Uses the last known pointer position. A positive `dy` lowers the offset, moving towards the
  // start of the list.
  scroll_by(scroll_container_at(mouse_x_, mouse_y_), -dy * kWheelStep);
}

// False when the scene, the object or its button is not found, when a dialog keeps keys from it,
// or when the button refuses the click. Callers use this to try something else.
bool InputRouter::press(const std::string& path) {
  Scene* scene = engine_.scene();
  if (!scene) return false;
  GameObject* o = scene->find(path);
  Button* b = o ? o->get_component<Button>() : nullptr;
  if (!b || !keys_reach(*b) || !b->click()) return false;
  after_action();
  return true;
}

bool InputRouter::panel_key(bool enter) {
  // The panel drawn last that names a button for the key, and whose button can be pressed.
  SceneView& v = hooks_.view();
  const auto& nodes = v.nodes();
  for (int i = static_cast<int>(nodes.size()) - 1; i >= 0; --i) {
    const std::string& path = enter ? nodes[i].style->enter : nodes[i].style->back;
    if (path.empty() || !keys_reach(i)) continue;
    // The path is resolved from the panel's own object. If the button is not there or refuses the
    // click, the search goes on to panels drawn earlier.
    GameObject* o = nodes[i].object->find(path);
    Button* b = o ? o->get_component<Button>() : nullptr;
    if (b && b->click()) {
      after_action();
      return true;
    }
  }
  return false;
}

bool InputRouter::shortcut(SDL_Keycode sym) {
  SceneView& v = hooks_.view();
  if (!v.layout()) return false;
  const std::string name = lower(SDL_GetKeyName(sym));
  for (const KeyAction& a : v.layout()->keys()) {
    // Names are compared without regard to case. Only the first entry for a key is used, as each
    // way through the code below returns.
    if (lower(a.key) != name) continue;
    if (!a.slider.empty() && engine_.scene()) {
      GameObject* o = engine_.scene()->find(a.slider);
      Slider* s = o ? o->get_component<Slider>() : nullptr;
      if (s && o->active_in_hierarchy() && keys_reach(*s)) {
        if (a.steps != 0) {
          s->set_value(key_value(*s, a.steps, arrow_step(*s)));
        } else {
          // `nudge` is a fraction of the range: 0.1 on a slider from 0 to 50 moves it by 5. On
          // whole numbers the step is at least one either way, since 0.02 of 20 would round to no
          // move at all.
          float step = a.nudge * (s->max_value() - s->min_value());
          if (s->whole_numbers())
            step = step < 0 ? std::min(-1.f, std::round(step)) : std::max(1.f, std::round(step));
          s->set_value(s->value() + step);
        }
        after_action();
      }
    }
    // Runs after the slider was set, so a click sees the new value. The paths are tried in order
    // until one is pressed.
    for (const std::string& p : a.click)
      if (press(p)) return true;
    // A key that names a slider counts as used even if the slider could not be moved.
    return !a.slider.empty();
  }
  return false;
}

// An arrow key's step of a slider that names none itself: its layout's, else
// a twentieth of its range (whole numbers: at least one).
float InputRouter::arrow_step(const Slider& s) {
  SceneView& v = hooks_.view();
  const int i = v.index_of(&s.game_object());
  const float step = i >= 0 ? v.nodes()[i].style->step : 0;
  if (step > 0) return step;
  const float range = s.max_value() - s.min_value();
  return s.whole_numbers() ? std::max(1.f, std::round(range / 20)) : range / 20;
}

void InputRouter::tab(bool backwards) {
  SceneView& v = hooks_.view();
  std::vector<InputField*> fields;
  for (size_t i = 0; i < v.nodes().size(); ++i)
    if (const Node& n = v.nodes()[i]; n.input && n.drawn && keys_reach(static_cast<int>(i)))
      fields.push_back(n.input);
  if (fields.empty()) return;
  // Without a focused field in the list, Tab starts at the first and Shift+Tab at the last. Going
  // back adds size - 1 rather than subtracting 1, which would wrap the unsigned index: of three
  // fields, 0 goes to (0 + 2) % 3 = 2.
  auto it = std::find(fields.begin(), fields.end(), focus_.get());
  size_t i;
  if (it == fields.end())
    i = backwards ? fields.size() - 1 : 0;
  else
    i = (static_cast<size_t>(it - fields.begin()) + (backwards ? fields.size() - 1 : 1)) %
        fields.size();
  focus(fields[i]);
  fields[i]->select_all();
  after_action();
}

void InputRouter::edit_key(InputField& f, const SDL_KeyboardEvent& k) {
  const bool shift = k.keysym.mod & KMOD_SHIFT;
  const bool ctrl = k.keysym.mod & (KMOD_CTRL | KMOD_GUI);
  const bool password = f.content_type() == InputField::ContentType::password;
  // Restarts the blink so the caret stays visible while keys are pressed.
  caret_epoch_ = now_;
  caret_on_ = true;
  switch (k.keysym.sym) {
    case SDLK_BACKSPACE:
      f.erase_backward();
      break;
    case SDLK_DELETE:
      f.erase_forward();
      break;
    case SDLK_LEFT:
      ctrl ? f.move_caret_word(-1, shift) : f.move_caret(-1, shift);
      break;
    case SDLK_RIGHT:
      ctrl ? f.move_caret_word(1, shift) : f.move_caret(1, shift);
      break;
    case SDLK_HOME:
      f.set_caret(0, shift);
      break;
    case SDLK_END:
      f.set_caret(f.text().size(), shift);
      break;
    case SDLK_a:
      if (ctrl) f.select_all();
      break;
    case SDLK_c:
    case SDLK_x:
      // A password is never copied out of its field.
      if (ctrl && f.has_selection() && !password) {
        SDL_SetClipboardText(f.selected_text().c_str());
        // Inserting nothing over the selection removes it, which completes the cut.
        if (k.keysym.sym == SDLK_x) f.insert({});
      }
      break;
    case SDLK_v:
      if (ctrl && SDL_HasClipboardText()) {
        char* clip = SDL_GetClipboardText();
        std::string text = clip ? clip : "";
        // SDL hands over the clipboard string, so it is freed here once copied.
        SDL_free(clip);
        // One line: line breaks and other control characters are left out.
        std::erase_if(text,
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
        f.insert(text);
      }
      break;
    default:
      // Ordinary characters arrive separately as SDL_TEXTINPUT events, so there is nothing to
      // report here.
      return;
  }
  after_action();
}

void InputRouter::key(const SDL_KeyboardEvent& k) {
  const SDL_Keycode sym = k.keysym.sym;
  const bool shift = k.keysym.mod & KMOD_SHIFT;
  if (sym == SDLK_TAB) {
    tab(shift);
    return;
  }
  // While a list is open it swallows the other keys, so neither shortcuts nor panel buttons react
  // to them.
  if (Dropdown* d = open_.get()) {
    const int n = static_cast<int>(d->options().size());
    if (sym == SDLK_ESCAPE) {
      open_.reset();
    } else if (sym == SDLK_UP || sym == SDLK_DOWN) {
      // The inner maximum keeps the upper bound from dropping below 0 for an empty list, which
      // `std::clamp` does not allow.
      open_hover_ = std::clamp(open_hover_ + (sym == SDLK_UP ? -1 : 1), 0, std::max(0, n - 1));
    } else if (sym == SDLK_RETURN || sym == SDLK_KP_ENTER || sym == SDLK_SPACE) {
      if (open_hover_ >= 0) d->set_value(open_hover_);
      open_.reset();
    }
    after_action();
    return;
  }
  if (InputField* f = focus_.get()) {
    if (sym == SDLK_RETURN || sym == SDLK_KP_ENTER) {
      SceneView& v = hooks_.view();
      const int i = v.index_of(&f->game_object());
      const std::string submit = i >= 0 ? v.nodes()[i].style->submit : std::string();
      if (!composition_.empty()) return;  // Enter finishes the input method's text first
      // The field's own submit button comes first. If it cannot be pressed, Enter falls back to
      // the panel's button.
      if (!(submit.empty() ? panel_key(true) : press(submit))) panel_key(true);
      return;
    }
    if (sym == SDLK_ESCAPE) {
      // While text is being composed, Escape is left to the input method and the field keeps its
      // focus. Otherwise one press both leaves the field and triggers the panel's back button.
      if (!composition_.empty()) return;
      focus(nullptr);
      panel_key(false);
      return;
    }
    // The field takes the remaining keys, so typing a letter does not set off a shortcut.
    edit_key(*f, k);
    return;
  }
  // Only the arrow keys are taken here. Others go on to the panels and shortcuts.
  if (Slider* s = slider_focus_.get(); s && shown(s)) {
    if (sym == SDLK_LEFT || sym == SDLK_RIGHT || sym == SDLK_UP || sym == SDLK_DOWN) {
      const bool up = sym == SDLK_RIGHT || sym == SDLK_UP;
      s->set_value(key_value(*s, up ? 1 : -1, arrow_step(*s)));
      after_action();
      return;
    }
  }
  if (sym == SDLK_RETURN || sym == SDLK_KP_ENTER) {
    if (panel_key(true)) return;
  } else if (sym == SDLK_ESCAPE) {
    if (panel_key(false)) return;
  }
  shortcut(sym);
}

void InputRouter::handle(const SDL_Event& e) {
  const Transform t = hooks_.transform();
  switch (e.type) {
    case SDL_MOUSEMOTION:
      mouse_move(t.to_design_x(static_cast<float>(e.motion.x)),
                 t.to_design_y(static_cast<float>(e.motion.y)));
      break;
    case SDL_MOUSEBUTTONDOWN:
      // Shift is read from SDL's keyboard state because a mouse button event carries no modifiers.
      if (e.button.button == SDL_BUTTON_LEFT)
        mouse_down(t.to_design_x(static_cast<float>(e.button.x)),
                   t.to_design_y(static_cast<float>(e.button.y)), e.button.clicks,
                   SDL_GetModState() & KMOD_SHIFT);
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.button == SDL_BUTTON_LEFT)
        mouse_up(t.to_design_x(static_cast<float>(e.button.x)),
                 t.to_design_y(static_cast<float>(e.button.y)));
      break;
    case SDL_MOUSEWHEEL:
      // The precise value keeps fractions of a notch from smooth wheels and touchpads. The whole
      // notches serve when it is zero.
      wheel(e.wheel.preciseY != 0 ? e.wheel.preciseY : static_cast<float>(e.wheel.y));
      break;
    case SDL_KEYDOWN:
      keep_focus_reachable();
      key(e.key);
      break;
    case SDL_TEXTINPUT:
      keep_focus_reachable();
      if (InputField* f = focus_.get()) {
        composition_.clear();
        std::string text = e.text.text;
        // The unsigned cast matters: bytes of multi-byte UTF-8 characters are negative where char
        // is signed and would be erased as control characters.
        std::erase_if(text,
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
        if (!text.empty()) f->insert(text);
        caret_epoch_ = now_;
        caret_on_ = true;
        after_action();
      }
      break;
    case SDL_TEXTEDITING:
      keep_focus_reachable();
      if (focus_) {
        // Replaced whole on each event, so an empty text ends the composition.
        composition_ = e.edit.text;
        after_action();
      }
      break;
    default:
      break;
  }
}

}  // namespace platform::render
