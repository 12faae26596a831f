// Draws a laid-out scene with SDL: pictures, nine-slices, fills (the turn
// timer's radial fill among them), texts, the widgets' faces in their states,
// and the card animations between two fixed steps.
#pragma once

#include <SDL.h>

#include <string>

#include "platform/render/assets.h"
#include "platform/render/scene_view.h"

namespace platform::render {

// What the input side shows: hover, press, focus, the open drop-down.
struct UiState {
  const Component* hovered = nullptr;
  const Component* pressed = nullptr;
  const InputField* focused = nullptr;
  bool caret_on = true;
  std::string composition;  // text an input method is still composing
  const Dropdown* open = nullptr;
  int open_hover = -1;
};

// Design pixels to output pixels: one scale, letterboxed, shaken.
struct Transform {
  float scale = 1, ox = 0, oy = 0;
  SDL_FRect px(const RectF& r) const {
    return {ox + r.x * scale, oy + r.y * scale, r.w * scale, r.h * scale};
  }
  float to_design_x(float px) const { return (px - ox) / scale; }
  float to_design_y(float py) const { return (py - oy) / scale; }
  static Transform fit(int out_w, int out_h, const Layout& layout, float shake_x = 0,
                       float shake_y = 0);
};

// The rectangle of an open drop-down's list and of its item i (design pixels).
RectF dropdown_list_rect(const Node& n, const Layout& layout);
RectF dropdown_item_rect(const Node& n, const Layout& layout, int i);

class Painter {
 public:
  Painter(Assets& assets, TextCache& texts) : a_(assets), texts_(texts) {}

  // step_fraction: how far the clock is between the last fixed step and the
  // next (0..1), so animations move smoothly at any display rate.
  void draw(const SceneView& view, const UiState& ui, const Transform& t, int out_w, int out_h,
            double fixed_delta, float step_fraction);

 private:
  struct Look {
    RectF rect;
    float rotate = 0;
    float alpha = 1;
    float scale_x = 1, scale_y = 1;
    bool moving = false;  // animated this frame: draw directly, not from the baked cache
  };
  void node(const SceneView& view, const Node& n, const UiState& ui, double fixed_delta,
            float frac);
  void post(const Node& n, const UiState& ui);
  void image(const Node& n, const RectF& rect, double fixed_delta, float frac);
  void sprite(const SpriteRef& s, const RectF& r, Rgba mod, float alpha,
              const Look* look = nullptr);
  void texture(const Tex& tex, const RectF& r, Rgba mod, float alpha, const Look* look,
               const SDL_Rect* src = nullptr);
  void radial(const Tex& tex, const RectF& r, float amount, Rgba mod, float alpha);
  void text(std::string_view markup, const FontSpec& f, const RectF& r, float alpha,
            const float* padding);
  void input(const Node& n, const UiState& ui);
  void solid(const RectF& r, Rgba c, float alpha);
  void clip(const RectF& r);
  void dropdown_list(const Node& n, const UiState& ui, const Layout& layout);

  Assets& a_;
  TextCache& texts_;
  SDL_Renderer* r_ = nullptr;
  Transform t_;
  const Layout* layout_ = nullptr;
  SDL_Rect clip_{0, 0, 0, 0};
  bool clipping_ = false;
};

}  // namespace platform::render
