// The art generator's drawing surface: shapes given as signed distance
// functions are filled with anti-aliased edges (coverage from the distance),
// text comes from SDL_ttf, and the result is saved with SDL_image. SDL's own
// primitives have no anti-aliasing, which card corners and suit pips need to
// stay clean when the pictures are scaled down to phone sizes.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace art {

struct Col {
  float r = 0, g = 0, b = 0, a = 1;  // straight alpha, 0..1
  static Col hex(unsigned rgb, float a = 1) {
    return {((rgb >> 16) & 255) / 255.f, ((rgb >> 8) & 255) / 255.f, (rgb & 255) / 255.f, a};
  }
  Col with_alpha(float na) const { return {r, g, b, na}; }
  Col mix(const Col& o, float t) const {
    return {r + (o.r - r) * t, g + (o.g - g) * t, b + (o.b - b) * t, a + (o.a - a) * t};
  }
  Col scaled(float k) const {
    return {std::min(1.f, r * k), std::min(1.f, g * k), std::min(1.f, b * k), a};
  }
};

struct Pt {
  float x = 0, y = 0;
};

// Signed distances in pixels, negative inside.
namespace sdf {
inline float circle(float x, float y, float cx, float cy, float r) {
  return std::hypot(x - cx, y - cy) - r;
}
inline float ellipse(float x, float y, float cx, float cy, float rx, float ry) {
  const float k = std::hypot((x - cx) / rx, (y - cy) / ry);
  return (k - 1) * std::min(rx, ry);
}
inline float rounded_rect(float x, float y, float rx, float ry, float w, float h, float r) {
  const float qx = std::fabs(x - (rx + w / 2)) - (w / 2 - r);
  const float qy = std::fabs(y - (ry + h / 2)) - (h / 2 - r);
  return std::hypot(std::max(qx, 0.f), std::max(qy, 0.f)) + std::min(std::max(qx, qy), 0.f) - r;
}
float polygon(float x, float y, const std::vector<Pt>& pts);
inline float ring(float d, float thickness) {
  return std::fabs(d) - thickness / 2;
}
inline float intersect(float a, float b) {
  return std::max(a, b);
}
inline float subtract(float a, float b) {
  return std::max(a, -b);
}
inline float unite(float a, float b) {
  return std::min(a, b);
}
}  // namespace sdf

// A five-pointed star round (cx, cy), its first point straight up.
std::vector<Pt> star_points(float cx, float cy, float outer, float inner);

class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), px_(static_cast<size_t>(w) * h * 4, 0.f) {}
  int width() const { return w_; }
  int height() const { return h_; }

  // Fills where dist(x, y) < 0 over the box (x0, y0)-(x1, y1), colour from
  // shade(x, y); the edge gets partial coverage one pixel wide.
  void fill(const std::function<float(float, float)>& dist,
            const std::function<Col(float, float)>& shade, int x0, int y0, int x1, int y1);
  void fill(const std::function<float(float, float)>& dist, Col c) {
    fill(
        dist, [c](float, float) { return c; }, 0, 0, w_, h_);
  }
  void fill_box(const std::function<float(float, float)>& dist, Col c, int x0, int y0, int x1,
                int y1) {
    fill(
        dist, [c](float, float) { return c; }, x0, y0, x1, y1);
  }
  // A soft shadow: the shape blurred by `soft` pixels.
  void shadow(const std::function<float(float, float)>& dist, Col c, float soft);

  // Source-over of one pixel; coverage 0..1.
  void blend(int x, int y, const Col& c, float coverage);

  // Text with its ink box centred on (x, y); rotate180 turns it upside down.
  void text(TTF_Font* font, const std::string& utf8, float x, float y, Col c,
            bool rotate180 = false);
  // Text with the top-left corner of its ink box at (x, top).
  void text_left(TTF_Font* font, const std::string& utf8, float x, float top, Col c);
  // The ink size of a text (width, height) in pixels.
  static std::pair<int, int> ink_size(TTF_Font* font, const std::string& utf8);

  // Composites another canvas with its top-left at (x, y).
  void draw(const Canvas& src, int x, int y, float alpha = 1);

  bool save_png(const std::string& path) const;

 private:
  int w_, h_;
  std::vector<float> px_;  // premultiplied RGBA
};

}  // namespace art
