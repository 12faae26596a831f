/*
 * Paints float pixels from signed distances, text and other canvases, and writes them out as a
 * PNG. Each drawing call ends in blend, which clips to the canvas and does source-over on
 * premultiplied pixels. fill and shadow turn a distance into coverage, the text calls take it from
 * the alpha of a rendered surface. blend expects straight colour, so draw divides by alpha first,
 * as save_png does before writing. Later calls cover earlier ones, so callers draw back to front.
 */
#include "platform/render/art/canvas.h"

#include <SDL_image.h>

#include <cstdio>
#include <memory>

namespace art {

float sdf::polygon(float x, float y, const std::vector<Pt>& v) {
  // Distance to the nearest edge, negative inside by the even-odd rule.
  float d = 1e30f;
  bool inside = false;
  // j trails i and starts at the last point, so the closing edge is covered without repeating the
  // first point in v.
  for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
    const float ex = v[j].x - v[i].x, ey = v[j].y - v[i].y;
    const float wx = x - v[i].x, wy = y - v[i].y;
    const float t = std::clamp((wx * ex + wy * ey) / (ex * ex + ey * ey), 0.f, 1.f);
    d = std::min(d, std::hypot(wx - ex * t, wy - ey * t));
    // An edge counts only when its ends lie on different sides of y, so a horizontal edge never
    // reaches the division below, and an outline passing through a vertex exactly at y is counted
    // once.
    if (((v[i].y > y) != (v[j].y > y)) &&
        (x < (v[j].x - v[i].x) * (y - v[i].y) / (v[j].y - v[i].y) + v[i].x))
      inside = !inside;
  }
  return inside ? -d : d;
}

std::vector<Pt> star_points(float cx, float cy, float outer, float inner) {
  std::vector<Pt> pts;
  for (int i = 0; i < 10; ++i) {
    const float r = i % 2 == 0 ? outer : inner;
    // Steps of 36 degrees, clockwise on screen: i = 0 is (cx, cy - outer), i = 1 the first inner
    // corner.
    const float a = static_cast<float>(M_PI) * i / 5;
    pts.push_back({cx + r * std::sin(a), cy - r * std::cos(a)});
  }
  return pts;
}

void Canvas::blend(int x, int y, const Col& c, float coverage) {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
  const float a = std::clamp(c.a * coverage, 0.f, 1.f);
  if (a <= 0) return;
  float* p = &px_[(static_cast<size_t>(y) * w_ + x) * 4];
  // c is straight and p premultiplied, so c is multiplied by a here: white at a = 0.5 over an
  // empty pixel stores 0.5 in all four floats.
  p[0] = c.r * a + p[0] * (1 - a);
  p[1] = c.g * a + p[1] * (1 - a);
  p[2] = c.b * a + p[2] * (1 - a);
  p[3] = a + p[3] * (1 - a);
}

void Canvas::fill(const std::function<float(float, float)>& dist,
                  const std::function<Col(float, float)>& shade, int x0, int y0, int x1, int y1) {
  x0 = std::max(0, x0), y0 = std::max(0, y0);
  x1 = std::min(w_, x1), y1 = std::min(h_, y1);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const float fx = x + 0.5f, fy = y + 0.5f;
      // A pixel centre on the edge gets 0.5, one half a pixel inside gets 1 and one half a pixel
      // outside gets 0.
      const float cov = std::clamp(0.5f - dist(fx, fy), 0.f, 1.f);
      if (cov > 0) blend(x, y, shade(fx, fy), cov);
    }
}

void Canvas::shadow(const std::function<float(float, float)>& dist, Col c, float soft) {
  for (int y = 0; y < h_; ++y)
    for (int x = 0; x < w_; ++x) {
      const float d = dist(x + 0.5f, y + 0.5f);
      // The fade is centred on the edge: with soft = 10 it is full 5 px inside and gone 5 px
      // outside.
      const float t = std::clamp(0.5f - d / soft, 0.f, 1.f);
      if (t > 0) blend(x, y, c, t * t * (3 - 2 * t));
    }
}

namespace {

struct SurfaceFree {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceFree>;

Surface render(TTF_Font* font, const std::string& utf8) {
  // White text leaves the coverage in alpha, and the conversion to ARGB8888 puts alpha in the top
  // byte, where the callers read it with >> 24.
  Surface s(TTF_RenderUTF8_Blended(font, utf8.c_str(), SDL_Color{255, 255, 255, 255}));
  if (!s) return nullptr;
  return Surface(SDL_ConvertSurfaceFormat(s.get(), SDL_PIXELFORMAT_ARGB8888, 0));
}

// Rows and columns of a surface that hold ink.
SDL_Rect ink_box(SDL_Surface* s) {
  // The box starts inside out, so x1 stays at -1 when no pixel passes the threshold.
  int x0 = s->w, y0 = s->h, x1 = -1, y1 = -1;
  for (int y = 0; y < s->h; ++y) {
    const auto* row =
        reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) + y * s->pitch);
    for (int x = 0; x < s->w; ++x)
      if ((row[x] >> 24) > 8) {
        x0 = std::min(x0, x), x1 = std::max(x1, x);
        y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  }
  if (x1 < 0) return {0, 0, 0, 0};
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

}  // namespace

std::pair<int, int> Canvas::ink_size(TTF_Font* font, const std::string& utf8) {
  Surface s = render(font, utf8);
  if (!s) return {0, 0};
  const SDL_Rect b = ink_box(s.get());
  return {b.w, b.h};
}

void Canvas::text(TTF_Font* font, const std::string& utf8, float x, float y, Col c,
                  bool rotate180) {
  Surface s = render(font, utf8);
  if (!s) return;
  const SDL_Rect b = ink_box(s.get());
  const int left = static_cast<int>(std::lround(x - b.w / 2.f));
  const int top = static_cast<int>(std::lround(y - b.h / 2.f));
  for (int j = 0; j < b.h; ++j) {
    const int sy = rotate180 ? b.y + b.h - 1 - j : b.y + j;
    const auto* row =
        reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) + sy * s->pitch);
    for (int i = 0; i < b.w; ++i) {
      const int sx = rotate180 ? b.x + b.w - 1 - i : b.x + i;
      blend(left + i, top + j, c, (row[sx] >> 24) / 255.f);
    }
  }
}

void Canvas::text_left(TTF_Font* font, const std::string& utf8, float x, float top, Col c) {
  Surface s = render(font, utf8);
  if (!s) return;
  const SDL_Rect b = ink_box(s.get());
  for (int j = 0; j < b.h; ++j) {
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) +
                                                        (b.y + j) * s->pitch);
    for (int i = 0; i < b.w; ++i)
      blend(static_cast<int>(x) + i, static_cast<int>(top) + j, c, (row[b.x + i] >> 24) / 255.f);
  }
}

void Canvas::draw(const Canvas& src, int x, int y, float alpha) {
  for (int j = 0; j < src.h_; ++j)
    for (int i = 0; i < src.w_; ++i) {
      const float* p = &src.px_[(static_cast<size_t>(j) * src.w_ + i) * 4];
      // Empty pixels are skipped because the next step divides by p[3].
      if (p[3] <= 0) continue;
      blend(x + i, y + j, Col{p[0] / p[3], p[1] / p[3], p[2] / p[3], p[3]}, alpha);
    }
}

bool Canvas::save_png(const std::string& path) const {
  Surface s(SDL_CreateRGBSurfaceWithFormat(0, w_, h_, 32, SDL_PIXELFORMAT_RGBA32));
  if (!s) return false;
  for (int y = 0; y < h_; ++y) {
    auto* row = static_cast<uint8_t*>(s->pixels) + y * s->pitch;
    for (int x = 0; x < w_; ++x) {
      const float* p = &px_[(static_cast<size_t>(y) * w_ + x) * 4];
      const float a = p[3];
      auto ch = [&](float v) {
        // A stored 0.25 at alpha 0.5 is a straight 0.5 and is written as 128.
        return static_cast<uint8_t>(std::lround(std::clamp(a > 0 ? v / a : 0.f, 0.f, 1.f) * 255));
      };
      row[x * 4 + 0] = ch(p[0]);
      row[x * 4 + 1] = ch(p[1]);
      row[x * 4 + 2] = ch(p[2]);
      row[x * 4 + 3] = static_cast<uint8_t>(std::lround(std::clamp(a, 0.f, 1.f) * 255));
    }
  }
  if (IMG_SavePNG(s.get(), path.c_str()) != 0) {
    std::fprintf(stderr, "artgen: cannot write %s: %s\n", path.c_str(), IMG_GetError());
    return false;
  }
  return true;
}

}  // namespace art
