/*
 * Turns the nodes of a scene view into SDL draw calls, in node order. draw() stores the renderer,
 * transform and layout that the other methods read, so those methods depend on it having set them.
 * node() draws a node's face, picture and widget parts through sprite(), texture(), radial(),
 * text() and solid(), which take design pixels and convert them with t_. Toggle overlays wait
 * until their node's subtree is drawn, and the list of an open drop-down comes last. Still
 * pictures are copied from cached versions, while animated ones are drawn directly.
 */
#include "platform/render/painter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform::render {

namespace {

constexpr float kPi = 3.14159265358979f;

// Channels are clamped before rounding: 0.5 becomes 128 and 1.2 becomes 255.
Rgba to_rgba(const Color& c) {
  auto ch = [](float v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255));
  };
  return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

// White is neutral, since 255 * 200 / 255 is 200 again; other products are truncated, so 128 * 128
// / 255 gives 64.
Rgba multiply(Rgba a, Rgba b) {
  return {static_cast<uint8_t>(a.r * b.r / 255), static_cast<uint8_t>(a.g * b.g / 255),
          static_cast<uint8_t>(a.b * b.b / 255), static_cast<uint8_t>(a.a * b.a / 255)};
}

// A cubic ease-out, quick at first and slowing towards the end: at u = 0.5 it has already covered
// 0.875 of the way.
float ease(float u) {
  return 1 - (1 - u) * (1 - u) * (1 - u);
}

// Rounds the edges rather than the size, so rectangles sharing an edge still meet after scaling.
// With x = 10.4 and w = 5.2 the edges 10.4 and 15.6 become 10 and 16, a width of 6 where rounding
// w alone would give 5.
SDL_Rect snap(const SDL_FRect& f) {
  const int x0 = static_cast<int>(std::lround(f.x)), y0 = static_cast<int>(std::lround(f.y));
  const int x1 = static_cast<int>(std::lround(f.x + f.w)),
            y1 = static_cast<int>(std::lround(f.y + f.h));
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

Transform Transform::fit(int out_w, int out_h, const Layout& layout, float shake_x, float shake_y) {
  Transform t;
  // The smaller ratio keeps the whole design visible. A 1000 by 500 design in an 800 by 600 output
  // has ratios 0.8 and 1.2; 0.8 is taken, and oy becomes (600 - 400) / 2 = 100.
  t.scale = std::min(out_w / layout.design_width(), out_h / layout.design_height());
  // The margin is floored so that an unshaken picture starts on a whole pixel. The shake is given
  // in design pixels and so needs the scale.
  t.ox = std::floor((out_w - layout.design_width() * t.scale) / 2) + shake_x * t.scale;
  t.oy = std::floor((out_h - layout.design_height() * t.scale) / 2) + shake_y * t.scale;
  return t;
}

RectF dropdown_list_rect(const Node& n, const Layout& layout) {
  const int count = n.dropdown ? static_cast<int>(n.dropdown->options().size()) : 0;
  // The 8 is the 4-pixel margin above and below the items that dropdown_item_rect() leaves; five
  // items of height 30 make a list 158 high.
  const float h = n.style->item_height * count + 8;
  RectF r{n.rect.x, n.rect.y + n.rect.h + 2, n.rect.w, h};
  // The list flips above the node only if it would pass the bottom edge and has room above;
  // otherwise it stays below.
  if (r.y + r.h > layout.design_height() && n.rect.y - h - 2 >= 0) r.y = n.rect.y - h - 2;
  return r;
}

RectF dropdown_item_rect(const Node& n, const Layout& layout, int i) {
  const RectF l = dropdown_list_rect(n, layout);
  return {l.x + 4, l.y + 4 + i * n.style->item_height, l.w - 8, n.style->item_height};
}

// Skips the SDL call when the same pixel rectangle is already set. This relies on clip changes
// going through here, or on clipping_ being reset as draw() does.
void Painter::clip(const RectF& r) {
  const SDL_Rect c = snap(t_.px(r));
  if (clipping_ && c.x == clip_.x && c.y == clip_.y && c.w == clip_.w && c.h == clip_.h) return;
  clip_ = c;
  clipping_ = true;
  SDL_RenderSetClipRect(r_, &clip_);
}

void Painter::solid(const RectF& r, Rgba c, float alpha) {
  SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(r_, c.r, c.g, c.b,
                         static_cast<uint8_t>(std::clamp(c.a * alpha, 0.f, 255.f)));
  const SDL_FRect f = t_.px(r);
  SDL_RenderFillRectF(r_, &f);
}

namespace {
// An opaque picture drawn at full strength is copied, which is much cheaper
// than blending in a software renderer.
void copy_mode(const Tex& t, Rgba mod, uint8_t alpha) {
  const bool copy = t.opaque && alpha == 255 && mod.r == 255 && mod.g == 255 && mod.b == 255;
  // The mode is set in both cases because a cached texture keeps the one from its previous draw.
  SDL_SetTextureBlendMode(t.tex, copy ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
}
}  // namespace

// A null look means no scaling or turning. src is counted in the pixels of tex itself, so a call
// with src skips both the transformed copy and the resized levels.
void Painter::texture(const Tex& tex, const RectF& r, Rgba mod, float alpha, const Look* look,
                      const SDL_Rect* src) {
  const uint8_t a = static_cast<uint8_t>(std::clamp(mod.a * alpha, 0.f, 255.f));
  if (a == 0) return;
  SDL_FRect d = t_.px(r);
  if (look && (look->scale_x != 1 || look->scale_y != 1)) {
    // The centre is taken before the size changes, so scaling leaves it in place: a 100-wide
    // picture at x = 0 with scale_x 0.5 ends at x = 25, 50 wide.
    const float cx = d.x + d.w / 2, cy = d.y + d.h / 2;
    d.w *= look->scale_x;
    d.h *= look->scale_y;
    d.x = cx - d.w / 2;
    d.y = cy - d.h / 2;
  }
  // Below half a pixel the size would round to zero; from 0.5 on, lround() gives at least 1.
  if (d.w < 0.5f || d.h < 0.5f) return;
  const float rot = look ? look->rotate : 0;
  // A moving picture stays out of this cache because its size or angle can change every frame, and
  // each change would ask for another copy.
  if (!src && !(look && look->moving)) {
    // Still pictures are scaled and turned once and then copied.
    const int w = static_cast<int>(std::lround(d.w)), h = static_cast<int>(std::lround(d.h));
    if (const Tex* b = a_.transformed(tex, w, h, rot)) {
      // The copy is centred on d using its own size, so it stays in place even where that size
      // differs from d, as the bounds of a turned picture do.
      const SDL_Rect at{static_cast<int>(std::lround(d.x + d.w / 2 - b->w / 2.f)),
                        static_cast<int>(std::lround(d.y + d.h / 2 - b->h / 2.f)), b->w, b->h};
      SDL_SetTextureColorMod(b->tex, mod.r, mod.g, mod.b);
      SDL_SetTextureAlphaMod(b->tex, a);
      copy_mode(*b, mod, a);
      SDL_RenderCopy(r_, b->tex, nullptr, &at);
      return;
    }
  }
  // A moving picture is drawn from its copy nearest the size it has now.
  const Tex& from = src ? tex : a_.level_for(tex, d.w, d.h);
  SDL_SetTextureColorMod(from.tex, mod.r, mod.g, mod.b);
  SDL_SetTextureAlphaMod(from.tex, a);
  // With a null centre SDL turns the picture about the middle of d.
  if (rot != 0)
    SDL_RenderCopyExF(r_, from.tex, src, &d, rot, nullptr, SDL_FLIP_NONE);
  else
    SDL_RenderCopyF(r_, from.tex, src, &d);
}

void Painter::sprite(const SpriteRef& s, const RectF& r, Rgba mod, float alpha, const Look* look) {
  if (s.empty() || r.w <= 0 || r.h <= 0) return;
  // look->scale_x and look->scale_y have no effect on the baked path. image() changes them only
  // together with moving, which leads to the direct path.
  const bool direct = look && (look->moving || look->rotate != 0);
  if (!direct) {
    // Baked at its pixel size once; later frames copy it without scaling.
    const SDL_Rect d = snap(t_.px(r));
    if (const Tex* b = a_.baked(s, d.w, d.h, t_.scale)) {
      const uint8_t a = static_cast<uint8_t>(std::clamp(mod.a * alpha, 0.f, 255.f));
      if (a == 0) return;
      SDL_SetTextureColorMod(b->tex, mod.r, mod.g, mod.b);
      SDL_SetTextureAlphaMod(b->tex, a);
      copy_mode(*b, mod, a);
      SDL_RenderCopy(r_, b->tex, nullptr, &d);
      return;
    }
  }
  // Reached for turned or moving sprites, and when there is no baked copy. Here the whole texture
  // is stretched over r.
  if (const Tex* tex = a_.sprite(s.name)) texture(*tex, r, mod, alpha, look);
}

void Painter::radial(const Tex& tex, const RectF& r, float amount, Rgba mod, float alpha) {
  if (amount <= 0) return;
  const SDL_FRect d = t_.px(r);
  const float cx = d.x + d.w / 2, cy = d.y + d.h / 2, hw = d.w / 2, hh = d.h / 2;
  const SDL_Color col{mod.r, mod.g, mod.b,
                      static_cast<uint8_t>(std::clamp(mod.a * alpha, 0.f, 255.f))};
  // A fan clockwise from twelve o'clock, to the rectangle's edge.
  const int steps = std::max(2, static_cast<int>(std::ceil(48 * amount)));
  std::vector<SDL_Vertex> v;
  v.reserve(steps * 3);
  // Follows a ray from the centre at angle ang to the side it meets first, which is why k is the
  // smaller of the two distances. At ang = 0, dx is 0 and dy is -1, so the point lies hh straight
  // above the centre; the 1e-6 test avoids the division by zero there. Texture coordinates follow
  // the position, so the fan uncovers the picture without bending it.
  auto edge = [&](float ang) {
    const float dx = std::sin(ang), dy = -std::cos(ang);
    const float k = std::min(std::fabs(dx) > 1e-6f ? hw / std::fabs(dx) : 1e9f,
                             std::fabs(dy) > 1e-6f ? hh / std::fabs(dy) : 1e9f);
    const float px = cx + dx * k, py = cy + dy * k;
    return SDL_Vertex{{px, py}, col, {(px - d.x) / d.w, (py - d.y) / d.h}};
  };
  const SDL_Vertex centre{{cx, cy}, col, {0.5f, 0.5f}};
  for (int i = 0; i < steps; ++i) {
    const float a0 = 2 * kPi * amount * i / steps, a1 = 2 * kPi * amount * (i + 1) / steps;
    v.push_back(centre);
    v.push_back(edge(a0));
    v.push_back(edge(a1));
  }
  SDL_SetTextureColorMod(tex.tex, 255, 255, 255);
  SDL_SetTextureAlphaMod(tex.tex, 255);
  SDL_RenderGeometry(r_, tex.tex, v.data(), static_cast<int>(v.size()), nullptr, 0);
}

void Painter::text(std::string_view markup, const FontSpec& f, const RectF& r, float alpha,
                   const float* pad) {
  if (markup.empty()) return;
  RectF box = pad ? r.inset(pad[0], pad[1], pad[2], pad[3]) : r;
  const int wrap_px = static_cast<int>(box.w * t_.scale);
  const Tex* tex = texts_.get(markup, f, t_.scale, wrap_px);
  if (!tex) return;
  // Shrinks a single-line text in proportion to its overflow, but not below half its size. At size
  // 40 in a box 200 pixels wide, a 250-pixel text gets size 32; a 500-pixel one would need 16 and
  // stops at 20. The extra pixel keeps rounding from setting this off.
  if (f.fit && !f.wrap && tex->w > box.w * t_.scale + 1) {
    FontSpec smaller = f;
    smaller.size = std::max(f.size * 0.5f, f.size * box.w * t_.scale / tex->w);
    if (const Tex* t2 = texts_.get(markup, smaller, t_.scale, 0)) tex = t2;
  }
  const SDL_FRect b = t_.px(box);
  float x = b.x, y = b.y;
  // A text larger than its box gets a negative offset here, so centred text overflows equally on
  // both sides.
  if (f.h == Align::center) x += (b.w - tex->w) / 2;
  if (f.h == Align::end) x += b.w - tex->w;
  if (f.v == Align::center) y += (b.h - tex->h) / 2;
  if (f.v == Align::end) y += b.h - tex->h;
  SDL_Rect d{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), tex->w, tex->h};
  const uint8_t a = static_cast<uint8_t>(std::clamp(255 * alpha, 0.f, 255.f));
  if (a == 0) return;
  if (f.shadow) {
    SDL_Rect s = d;
    // At scale 1 the shadow lies 2 pixels right and 2 down; in a very small window it still keeps
    // an offset of 1 each way.
    const int off = std::max(1, static_cast<int>(std::lround(2 * t_.scale)));
    s.x += off / 2 + 1;
    s.y += off;
    SDL_SetTextureColorMod(tex->tex, 0, 0, 0);
    SDL_SetTextureAlphaMod(tex->tex, static_cast<uint8_t>(a * 0.6f));
    SDL_RenderCopy(r_, tex->tex, nullptr, &s);
  }
  // The shadow used this same texture, so its black must be undone before the text is drawn.
  SDL_SetTextureColorMod(tex->tex, 255, 255, 255);
  SDL_SetTextureAlphaMod(tex->tex, a);
  SDL_RenderCopy(r_, tex->tex, nullptr, &d);
}

// Resolves the colour, the animation pose and the source picture, in that order, then draws by
// fill method. The pose goes into look, and look.rect replaces rect from there on.
void Painter::image(const Node& n, const RectF& rect, double fixed_delta, float frac) {
  const Style& s = *n.style;
  const Image& img = *n.image;
  if (!img.enabled()) return;
  Rgba mod = s.color;
  if (s.tint) mod = multiply(mod, to_rgba(img.color()));
  Look look;
  look.rect = rect;
  look.rotate = s.rotate;
  float alpha = n.alpha;
  if (n.anim && n.anim->is_playing()) {
    auto it = s.clips.find(n.anim->current_clip());
    if (it != s.clips.end() && it->second.kind != ClipLook::Kind::none) {
      const double len = n.anim->clip_length();
      // The clip time is carried forward by the elapsed part of the current step: time 0.10, frac
      // 0.5 and a step of 0.02 in a clip of length 0.22 give u = 0.11 / 0.22 = 0.5. A clip of zero
      // length counts as finished.
      const float u = len > 0 ? static_cast<float>(std::clamp(
                                    (n.anim->clip_time() + frac * fixed_delta) / len, 0.0, 1.0))
                              : 1;
      const float ox = layout_->deal_origin_x(), oy = layout_->deal_origin_y();
      look.moving = true;
      switch (it->second.kind) {
        case ClipLook::Kind::deal: {
          // The centre travels from the deal origin to its place. At u = 0.5, e is 0.875, so the
          // picture has 0.94 of its size and 20 degrees left to turn; it is fully opaque from u =
          // 0.25.
          const float e = ease(u);
          look.rect.x = ox + (rect.cx() - ox) * e - rect.w / 2;
          look.rect.y = oy + (rect.cy() - oy) * e - rect.h / 2;
          look.scale_x = look.scale_y = 0.55f + 0.45f * e;
          look.rotate = s.rotate + (1 - e) * 160;
          alpha *= std::min(1.f, u * 4);
          break;
        }
        case ClipLook::Kind::flip:
          // The absolute cosine narrows the picture to a sliver at u = 0.5 and widens it again,
          // while the height swells by up to 8%. The floor of 0.02 keeps the width from reaching
          // zero.
          look.scale_x = std::max(0.02f, std::fabs(std::cos(kPi * u)));
          look.scale_y = 1 + 0.08f * std::sin(kPi * u);
          break;
        case ClipLook::Kind::fold: {
          // Squaring u makes the move start slowly. At e = 1 the centre has reached the deal
          // origin, and alpha has fallen to 0 by then.
          const float e = u * u;
          look.rect.x = rect.x + (ox - rect.cx()) * e;
          look.rect.y = rect.y + (oy - rect.cy()) * e;
          look.scale_x = look.scale_y = 1 - 0.45f * e;
          alpha *= 1 - u;
          break;
        }
        case ClipLook::Kind::none:
          break;
      }
    }
  }
  const Tex* pic = a_.picture(img.picture());
  if (!pic && !s.sprite.empty() && !n.button) {
    // A sprite that is unfilled or completely filled can use the baked copy; a partial fill needs
    // the texture itself, fetched below.
    if (s.fill == FillMethod::none || img.fill_amount() >= 1) {
      sprite(s.sprite, look.rect, mod, alpha, &look);
      return;
    }
    pic = a_.sprite(s.sprite.name);
  }
  if (!pic) {
    if (s.solid) solid(look.rect, mod, alpha);
    return;
  }
  const float fill = img.fill_amount();
  switch (s.fill) {
    case FillMethod::none:
      texture(*pic, look.rect, mod, alpha, &look);
      break;
    case FillMethod::radial:
      radial(*pic, look.rect, fill, mod, alpha);
      break;
    case FillMethod::horizontal: {
      if (fill <= 0) break;
      // Source and target are cut by the same fraction, so the picture is uncovered from the left
      // and not squeezed: a fill of 0.25 shows 50 columns of 200. At least one column is kept for
      // tiny fills.
      SDL_Rect src{0, 0, std::max(1, static_cast<int>(pic->w * fill)), pic->h};
      RectF r = look.rect;
      r.w *= fill;
      texture(*pic, r, mod, alpha, &look, &src);
      break;
    }
    case FillMethod::vertical: {
      if (fill <= 0) break;
      const int h = std::max(1, static_cast<int>(pic->h * fill));
      // Fills from the bottom up: at 0.25 a picture 100 high shows rows 75 to 99, and the target
      // moves down so that its lower edge stays put.
      SDL_Rect src{0, pic->h - h, pic->w, h};
      RectF r = look.rect;
      r.y += r.h * (1 - fill);
      r.h *= fill;
      texture(*pic, r, mod, alpha, &look, &src);
      break;
    }
  }
}

void Painter::input(const Node& n, const UiState& ui) {
  const Style& s = *n.style;
  const InputField& f = *n.input;
  const bool focus = ui.focused == &f;
  const SpriteRef& face = focus && !s.focused.empty() ? s.focused : s.normal;
  sprite(face, n.rect, {255, 255, 255, 255}, n.alpha);
  const RectF box = n.rect.inset(s.padding[0], s.padding[1], s.padding[2], s.padding[3]);
  FontSpec font = s.font;
  // Caret, selection and underline are placed by measuring from the left edge of one line at full
  // size, so other alignments, wrapping and shrinking must be off.
  font.h = Align::start;
  font.wrap = false;
  font.fit = false;
  const std::string& shown = f.displayed_text();
  if (shown.empty() && ui.composition.empty()) {
    if (!s.placeholder.empty() && !focus) {
      FontSpec p = font;
      p.color = s.placeholder_color;
      text(rich_text_escape(s.placeholder), p, box, n.alpha, nullptr);
    }
  }
  const float k = t_.scale;
  // Both positions are converted to offsets into shown, the string that is cut and measured below.
  const size_t caret = f.displayed_offset(f.caret());
  const size_t anchor = f.displayed_offset(f.selection_anchor());
  const std::string before = shown.substr(0, caret);
  const std::string with_ime = before + ui.composition + shown.substr(caret);
  // While focused, the caret stands after the text being composed, so that text is measured too.
  const int caret_px = texts_.measure(before + (focus ? ui.composition : ""), font, k);
  // Scroll the text left so the caret stays inside the box.
  const float room = box.w * k - 4;
  // Measured in output pixels, hence the division by k below. With room for 196 and the caret at
  // 250, the text moves left by 54; a caret that fits gives 0.
  const float shift = std::max(0.f, caret_px - room);
  clip(n.clip.intersect(box));
  RectF shifted = box;
  shifted.x -= shift / k;
  shifted.w += shift / k + 4000;  // never wrap or clip by width here
  if (f.has_selection() && focus) {
    // The caret can lie on either side of the anchor, so the two are ordered before measuring.
    const auto [lo, hi] = std::minmax(caret, anchor);
    const float x0 = texts_.measure(shown.substr(0, lo), font, k) / k,
                x1 = texts_.measure(shown.substr(0, hi), font, k) / k;
    solid({shifted.x + x0, box.y + box.h * 0.15f, x1 - x0, box.h * 0.7f}, {80, 140, 230, 150},
          n.alpha);
  }
  const std::string& drawn = focus ? with_ime : shown;
  text(rich_text_escape(drawn), font, shifted, n.alpha, nullptr);
  if (focus && !ui.composition.empty()) {
    const float x0 = texts_.measure(before, font, k) / k;
    // caret_px includes the composed text, so subtracting the width before it leaves just the part
    // to underline.
    solid({shifted.x + x0, box.y + box.h * 0.8f, caret_px / k - x0, 2}, font.color, n.alpha);
  }
  if (focus && ui.caret_on)
    solid({shifted.x + caret_px / k, box.y + box.h * 0.18f, std::max(2.f, 2 / k), box.h * 0.64f},
          font.color, n.alpha);
  // The label and decorations that node() draws next need the node's own clip back.
  clip(n.clip);
}

void Painter::dropdown_list(const Node& n, const UiState& ui, const Layout& layout) {
  const Style& s = *n.style;
  const RectF list = dropdown_list_rect(n, layout);
  // The list lies outside its node's rectangle, so the node's clip would cut it off.
  clip({0, 0, layout.design_width(), layout.design_height()});
  if (!s.list.empty())
    sprite(s.list, list, {255, 255, 255, 255}, 1);
  else
    solid(list, {20, 26, 34, 240}, 1);
  const auto& opts = n.dropdown->options();
  for (int i = 0; i < static_cast<int>(opts.size()); ++i) {
    const RectF item = dropdown_item_rect(n, layout, i);
    if (i == ui.open_hover)
      sprite(s.item_hover.empty() ? SpriteRef{"item_hover"} : s.item_hover, item,
             {255, 255, 255, 255}, 1);
    text(rich_text_escape(opts[i]), s.font, item, 1, s.padding);
  }
}

void Painter::node(const SceneView& view, const Node& n, const UiState& ui, double fixed_delta,
                   float frac) {
  const Style& s = *n.style;
  if (!n.drawn) return;
  clip(n.clip);
  const Rgba white{255, 255, 255, 255};
  if (!s.background.empty()) sprite(s.background, n.rect, s.color, n.alpha);

  // A toggle's face replaces its image here, unless it is an overlay, which post() draws after the
  // children.
  const bool toggle_face = n.toggle && !s.toggle_overlay && (!s.on.empty() || !s.off.empty());
  const RectF box =
      s.has_box ? RectF{n.rect.x + s.box[0], n.rect.y + s.box[1], s.box[2], s.box[3]} : n.rect;
  if (n.button) {
    // The face first: a button's own image (an icon) goes over it.
    const Button& b = *n.button;
    // A disabled button is tested first, then a press with the pointer still over the button, then
    // hover. A press without its own sprite shows the hover one; a disabled button without one
    // keeps the normal face, faded by disabled_alpha.
    const SpriteRef* face = &s.normal;
    float alpha = n.alpha;
    if (!b.interactable()) {
      if (!s.disabled.empty())
        face = &s.disabled;
      else
        alpha *= s.disabled_alpha;
    } else if (ui.pressed == &b && ui.hovered == &b && !s.pressed.empty()) {
      face = &s.pressed;
    } else if (ui.hovered == &b && !s.hover.empty()) {
      face = &s.hover;
    }
    if (face->empty() && !s.sprite.empty() && !n.image) face = &s.sprite;
    sprite(*face, n.rect, s.color, alpha);
    if (!n.has_label_child && !s.caption.empty())
      text(rich_text_escape(s.caption), s.font, n.rect, alpha, s.padding);
  }
  if (n.image && !toggle_face) {
    image(n, box, fixed_delta, frac);
  } else if (!s.sprite.empty() && !n.button && !n.toggle) {
    sprite(s.sprite, n.rect, s.color, n.alpha);
  }
  if (toggle_face) sprite(n.toggle->is_on() ? s.on : s.off, box, white, n.alpha);
  if (n.slider) {
    const Slider& sl = *n.slider;
    const float range = sl.max_value() - sl.min_value();
    // A value of 30 in the range 20 to 60 gives u = 0.25; an empty range counts as full, which
    // avoids dividing by zero.
    const float u = range > 0 ? std::clamp((sl.value() - sl.min_value()) / range, 0.f, 1.f) : 1.f;
    const float hw = s.handle_size[0], hh = s.handle_size[1];
    // The track is half a handle shorter at each end, so the handle stays inside the node. With
    // width 200 and a handle of 20 the track runs from 10 to 190, and at u = 1 the handle covers
    // 180 to 200.
    const RectF track{n.rect.x + hw / 2, n.rect.cy() - n.rect.h * 0.2f, n.rect.w - hw,
                      n.rect.h * 0.4f};
    sprite(s.track, track, white, n.alpha);
    sprite(s.track_fill, {track.x, track.y, track.w * u, track.h}, white, n.alpha);
    sprite(s.handle, {track.x + track.w * u - hw / 2, n.rect.cy() - hh / 2, hw, hh}, white,
           n.alpha);
  }
  if (n.dropdown) {
    sprite(s.normal, n.rect, white, n.alpha);
    const auto& opts = n.dropdown->options();
    const int v = n.dropdown->value();
    // A value outside the options, such as -1, leaves the face without text.
    if (v >= 0 && v < static_cast<int>(opts.size())) {
      FontSpec f = s.font;
      f.h = Align::start;
      text(rich_text_escape(opts[v]), f, n.rect, n.alpha, s.padding);
    }
  }
  if (n.input) input(n, ui);
  // A label's text is passed on as markup, whereas captions, options and typed text are escaped so
  // that they show literally.
  if (n.label) text(n.label->text(), s.font, n.rect, n.alpha, s.padding);
  for (const Decor& d : s.decor) {
    const RectF r = d.place.resolve(n.rect);
    if (!d.sprite.empty()) sprite(d.sprite, r, d.color, n.alpha);
    if (!d.text.empty()) text(rich_text_escape(d.text), d.font, r, n.alpha, nullptr);
  }
  (void)view;
}

void Painter::post(const Node& n, const UiState&) {
  const Style& s = *n.style;
  if (n.toggle && s.toggle_overlay && n.drawn) {
    // The children drawn in between may have changed the clip, so it is set again.
    clip(n.clip);
    const SpriteRef& face = n.toggle->is_on() ? s.on : s.off;
    sprite(face, n.rect, {255, 255, 255, 255}, n.alpha);
  }
}

void Painter::draw(const SceneView& view, const UiState& ui, const Transform& t, int out_w,
                   int out_h, double fixed_delta, float frac) {
  r_ = a_.renderer();
  t_ = t;
  layout_ = view.layout();
  // The clip is removed directly on the renderer, so this flag must be cleared with it, or clip()
  // could skip a rectangle that is no longer set.
  clipping_ = false;
  SDL_RenderSetClipRect(r_, nullptr);
  const Rgba c = layout_ ? layout_->clear_color() : Rgba{0, 0, 0, 255};
  SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(r_, c.r, c.g, c.b, 255);
  SDL_RenderClear(r_);
  SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
  (void)out_w, (void)out_h;
  if (!layout_) return;
  const RectF design{0, 0, layout_->design_width(), layout_->design_height()};
  if (!layout_->background().empty()) {
    clip(design);
    sprite(layout_->background(), design, {255, 255, 255, 255}, 1);
  }
  const auto& nodes = view.nodes();
  std::vector<int> open;  // nodes whose subtree is still being drawn and that draw after it
  const Node* open_dropdown = nullptr;
  for (int i = 0; i < static_cast<int>(nodes.size()); ++i) {
    // end is the index just past a node's subtree. A toggle at 3 with end 6 waits while 4 and 5
    // are drawn and gets its overlay before node 6; with nested toggles the inner one comes first.
    while (!open.empty() && nodes[open.back()].end <= i) {
      post(nodes[open.back()], ui);
      open.pop_back();
    }
    const Node& n = nodes[i];
    node(view, n, ui, fixed_delta, frac);
    if (n.toggle && n.style->toggle_overlay) open.push_back(i);
    if (n.dropdown && ui.open == n.dropdown) open_dropdown = &n;
  }
  // Subtrees that reach the end of the list meet no later index in the loop, so their overlays are
  // drawn here.
  while (!open.empty()) {
    post(nodes[open.back()], ui);
    open.pop_back();
  }
  if (open_dropdown) dropdown_list(*open_dropdown, ui, *layout_);
  SDL_RenderSetClipRect(r_, nullptr);
  a_.end_frame();
  texts_.end_frame();
}

}  // namespace platform::render
