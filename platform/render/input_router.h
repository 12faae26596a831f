// Input to widgets: mouse and touch (SDL turns touches into mouse events)
// hit-tested through the view's scaling, keyboard focus and text editing
// through SDL's text events (so accents and input methods work), the
// clipboard, Tab between fields, Enter and Escape for the panel on top, and
// the scene's shortcuts. It writes only into widgets (click, set_value,
// insert ...); what they then do is the game's business.
#pragma once

#include <SDL.h>

#include <functional>
#include <string>

#include "platform/engine.h"
#include "platform/render/painter.h"
#include "platform/render/scene_view.h"

namespace platform::render {

class InputRouter {
 public:
  struct Hooks {
    // The view of the scene as it stands now (rebuilt when the tree changed).
    std::function<SceneView&()> view;
    // Output pixels to design pixels.
    std::function<Transform()> transform;
    // Width in pixels of plain text in a font at the current scale.
    std::function<int(std::string_view, const FontSpec&)> measure;
    // Something was pressed or typed: the tree may have changed.
    std::function<void()> changed;
    // The scroll offsets the view is built with (the router moves them).
    ScrollOffsets* scroll = nullptr;
  };

  InputRouter(Engine& engine, Hooks hooks);

  // One event, with its mouse positions in output pixels.
  void handle(const SDL_Event& e);
  UiState ui() const;
  InputField* focused() const { return focus_.get(); }
  void focus(InputField* f);
  // Forget every widget reference (a new scene was loaded).
  void reset();
  // Keyboard focus stays above the topmost panel that blocks the pointer: a
  // field it covers loses focus, and gets it back once the panel is gone.
  void keep_focus_reachable();
  // The caret blinks with the wall clock; true when its phase changed.
  bool tick_caret(double now_seconds);

 private:
  void mouse_move(float x, float y);
  void mouse_down(float x, float y, int clicks, bool shift);
  void mouse_up(float x, float y);
  void wheel(float dy);
  void key(const SDL_KeyboardEvent& k);
  void edit_key(InputField& f, const SDL_KeyboardEvent& k);
  bool panel_key(bool enter);
  bool shortcut(SDL_Keycode sym);
  bool press(const std::string& path);
  void tab(bool backwards);
  float arrow_step(const Slider& s);
  void set_slider_from(Slider& s, const Node& n, float x);
  size_t caret_at(const Node& n, float x);
  int scroll_container_at(float x, float y);
  void scroll_by(int node, float delta);
  void after_action();
  int interactive_at(float x, float y);
  template <typename Pred>
  int topmost_below_dialogs(float x, float y, Pred accept);
  bool keys_reach(int node);
  bool keys_reach(const Component& c);

  Engine& engine_;
  Hooks hooks_;
  WeakRef<Component> hovered_, pressed_;
  WeakRef<InputField> focus_;
  WeakRef<InputField> covered_;  // the field that had focus when a panel covered it
  WeakRef<Slider> dragging_, slider_focus_;
  WeakRef<Dropdown> open_;
  int open_hover_ = -1;
  std::string composition_;
  // A press that may turn into dragging a list.
  float press_x_ = 0, press_y_ = 0;
  std::string press_scroll_;  // path of the scroll container under the press
  bool press_down_ = false;
  bool scroll_dragging_ = false;
  float last_y_ = 0;
  float mouse_x_ = -1, mouse_y_ = -1;
  bool selecting_ = false;  // the mouse is dragging a selection in the focused field
  double caret_epoch_ = 0;
  bool caret_on_ = true;
  double now_ = 0;
};

}  // namespace platform::render
