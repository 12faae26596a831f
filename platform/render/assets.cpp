/*
 * Loads pictures and fonts, makes scaled, nine-slice, rotated and text textures from them, and
 * keeps the results for later frames. A loaded picture also gets a chain of half-size copies, and
 * the sized and turned textures start from the copy nearest above the wanted size. Text is split
 * into pieces, laid out in lines on a surface, then uploaded. Derived textures and texts carry the
 * frame of their last use. Both end_frame methods advance that count and drop old entries, so
 * returned pointers must not be kept across them; loaded pictures and fonts stay until the owner
 * is destroyed.
 */
#include "platform/render/assets.h"

#include <SDL_image.h>

#include <algorithm>
#include <cmath>

#include "platform/log.h"

namespace platform::render {

namespace {
constexpr uint64_t kKeepFrames = 600;  // unused entries go after this many drawn frames
constexpr const char* kRegular = "DejaVuSans.ttf";
constexpr const char* kBold = "DejaVuSans-Bold.ttf";
// True when no pixel shows what lies behind it. A format with no alpha mask is answered at once;
// other surfaces are converted so that alpha sits in the top byte, then scanned until the first
// pixel below 255. A failed conversion answers false, which claims less about the picture.
bool opaque(SDL_Surface* s) {
  if (!s->format->Amask) return true;
  SDL_Surface* c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
  if (!c) return false;
  bool all = true;
  for (int y = 0; y < c->h && all; ++y) {
    // Rows are found through the pitch, in bytes, because SDL may pad them beyond w pixels.
    const auto* row =
        reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(c->pixels) + y * c->pitch);
    for (int x = 0; x < c->w; ++x)
      if ((row[x] >> 24) != 0xff) {
        all = false;
        break;
      }
  }
  SDL_FreeSurface(c);
  return all;
}

// One axis of an area filter: each of the n_out cells covers n_in / n_out
// source cells and takes each by the share of it that it covers.
struct Taps {
  std::vector<int> first;      // first source cell of each output cell
  std::vector<int> count;      // how many source cells it takes
  std::vector<float> weights;  // count[i] weights per output cell, in order
  std::vector<size_t> offset;  // where each cell's weights start
};

// The weights of a cell add up to 1. For 5 source cells and 2 outputs, span is 2.5: the first cell
// takes sources 0 to 2 with weights 0.4, 0.4 and 0.2, the second takes 2 to 4 with 0.2, 0.4 and
// 0.4. Source 2 is shared between them. The min with n_in keeps rounding in hi from reaching past
// the last source cell.
Taps area_taps(int n_in, int n_out) {
  Taps t;
  const double span = static_cast<double>(n_in) / n_out;
  for (int i = 0; i < n_out; ++i) {
    const double lo = i * span, hi = (i + 1) * span;
    const int a = static_cast<int>(lo), b = std::min(n_in, static_cast<int>(std::ceil(hi)));
    t.first.push_back(a);
    t.count.push_back(b - a);
    t.offset.push_back(t.weights.size());
    for (int j = a; j < b; ++j)
      t.weights.push_back(
          static_cast<float>((std::min<double>(hi, j + 1) - std::max<double>(lo, j)) / span));
  }
  return t;
}

// An ARGB8888 surface shrunk to w x h by averaging the area each pixel
// covers. Colours are weighted by their alpha, so transparent pixels lend
// no colour to the edges they border.
SDL_Surface* area_scaled(SDL_Surface* src, int w, int h) {
  const int sw = src->w, sh = src->h;
  // The filter is separable, so the two axes are done one after the other. This costs the sum of
  // the two tap counts per pixel rather than their product.
  const Taps tx = area_taps(sw, w), ty = area_taps(sh, h);
  // Rows first: sh rows of w premultiplied pixels.
  std::vector<float> rows(static_cast<size_t>(sh) * w * 4);
  for (int y = 0; y < sh; ++y) {
    const auto* in = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(src->pixels) +
                                                       y * src->pitch);
    float* out = &rows[static_cast<size_t>(y) * w * 4];
    for (int x = 0; x < w; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (int k = 0; k < tx.count[x]; ++k) {
        const uint32_t p = in[tx.first[x] + k];
        const float wt = tx.weights[tx.offset[x] + k];
        const float a = static_cast<float>(p >> 24) * wt;
        // Slot 0 sums the weighted alpha and the others sum colour times that same alpha. Dividing
        // by slot 0 at the end therefore gives the colour back in the range 0 to 255.
        acc[0] += a;
        acc[1] += static_cast<float>((p >> 16) & 0xff) * a;
        acc[2] += static_cast<float>((p >> 8) & 0xff) * a;
        acc[3] += static_cast<float>(p & 0xff) * a;
      }
      std::copy(acc, acc + 4, out + x * 4);
    }
  }
  SDL_Surface* dst = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!dst) return nullptr;
  for (int y = 0; y < h; ++y) {
    auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(dst->pixels) + y * dst->pitch);
    for (int x = 0; x < w; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (int k = 0; k < ty.count[y]; ++k) {
        const float* p = &rows[(static_cast<size_t>(ty.first[y] + k) * w + x) * 4];
        const float wt = ty.weights[ty.offset[y] + k];
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * wt;
      }
      // Rounding and clamping keep a float error just above 255 from spilling into the
      // neighbouring channel's bits.
      auto channel = [](float v) {
        return static_cast<uint32_t>(std::clamp(std::lround(v), 0L, 255L));
      };
      const float a = acc[0];
      const uint32_t A = channel(a);
      // An opaque red pixel averaged evenly with a clear one gives alpha 127.5 and a red sum of
      // 255 * 127.5. The division returns red to 255, so the edge fades without darkening. With
      // zero alpha there is no colour to recover, and inv stays 0 to avoid dividing by zero.
      const float inv = a > 0 ? 1 / a : 0;
      out[x] = A << 24 | channel(acc[1] * inv) << 16 | channel(acc[2] * inv) << 8 |
               channel(acc[3] * inv);
    }
  }
  return dst;
}

// Draws into a new target texture; restores the renderer's target and clip after.
template <typename Fn>
SDL_Texture* render_into(SDL_Renderer* r, int w, int h, Fn draw) {
  // The caller owns the returned texture. On failure nothing has been changed on the renderer and
  // draw is not called.
  SDL_Texture* t = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
  if (!t) return nullptr;
  SDL_Texture* before = SDL_GetRenderTarget(r);
  SDL_Rect clip;
  // The clip is read before the target changes and set again only after the old target is back,
  // because SDL changes the clip along with the target.
  const bool clipped = SDL_RenderIsClipEnabled(r);
  SDL_RenderGetClipRect(r, &clip);
  SDL_SetRenderTarget(r, t);
  SDL_RenderSetClipRect(r, nullptr);
  // Without blending, the clear writes alpha 0 over whatever the new texture holds, so parts that
  // draw leaves untouched end up transparent.
  SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(r, 0, 0, 0, 0);
  SDL_RenderClear(r);
  draw();
  SDL_SetRenderTarget(r, before);
  SDL_RenderSetClipRect(r, clipped ? &clip : nullptr);
  SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
  return t;
}

}  // namespace

Assets::Assets(SDL_Renderer* renderer, AssetPaths paths)
    : renderer_(renderer), paths_(std::move(paths)) {}

// Must run while the renderer still exists, since destroying an SDL renderer also frees its
// textures. The half-size copies are textures of their own, so they are destroyed apart from the
// pictures they came from.
Assets::~Assets() {
  for (auto& [k, t] : textures_) SDL_DestroyTexture(t.tex);
  for (auto& [k, levels] : levels_)
    for (Tex& l : levels) SDL_DestroyTexture(l.tex);
  for (auto& [k, b] : baked_) SDL_DestroyTexture(b.tex.tex);
  for (auto& [k, b] : transformed_) SDL_DestroyTexture(b.tex.tex);
  for (auto& [k, f] : fonts_) TTF_CloseFont(f);
}

// Tries both font files and one known sprite, so a wrong folder is reported at the start. What it
// opens stays cached for later use. The error text is written only when the result is false.
bool Assets::check(std::string& error) {
  for (bool bold : {false, true}) {
    if (!font(bold, false, 20)) {
      error =
          "cannot open " + paths_.fonts + "/" + (bold ? kBold : kRegular) + ": " + TTF_GetError();
      return false;
    }
  }
  if (!sprite("card_back")) {
    error = "the art folder " + paths_.art + " has no sprites (was poker-artgen run?)";
    return false;
  }
  return true;
}

const Tex* Assets::load(const std::string& key, const std::string& file) {
  if (auto it = textures_.find(key); it != textures_.end()) return &it->second;
  // A key that failed once is not tried again, so a missing picture costs one disk access and one
  // warning rather than one per frame.
  if (missing_.count(key)) return nullptr;
  SDL_Surface* s = IMG_Load(file.c_str());
  SDL_Texture* t = s ? SDL_CreateTextureFromSurface(renderer_, s) : nullptr;
  Tex tex;
  if (s) tex = {t, s->w, s->h, opaque(s)};
  if (!t) {
    if (s) SDL_FreeSurface(s);
    log_warning("renderer: cannot load the picture {}: {}", file, SDL_GetError());
    missing_.insert(key);
    return nullptr;
  }
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
  // Needs the surface's pixels, so it comes before the surface is freed.
  make_levels(tex, s);
  SDL_FreeSurface(s);
  return &textures_.emplace(key, tex).first->second;
}

// Each copy is made from the one before it, with sides halved and rounded down. A 100 x 60 picture
// gets 50 x 30 and 25 x 15, then stops because 15 is less than 16. If a step fails, the copies
// made so far remain usable.
void Assets::make_levels(const Tex& tex, SDL_Surface* s) {
  constexpr int kSmallest = 8;  // no copy is made with a side below this
  if (s->w < 2 * kSmallest || s->h < 2 * kSmallest) return;
  SDL_Surface* level = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
  std::vector<Tex>& levels = levels_[tex.tex];
  while (level && level->w >= 2 * kSmallest && level->h >= 2 * kSmallest) {
    SDL_Surface* half = area_scaled(level, level->w / 2, level->h / 2);
    // The larger surface is released as soon as its half exists, or has failed, so one surface at
    // most is left to free after the loop.
    SDL_FreeSurface(level);
    level = half;
    if (!level) break;
    SDL_Texture* t = SDL_CreateTextureFromSurface(renderer_, level);
    if (!t) break;
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
    levels.push_back({t, level->w, level->h, tex.opaque});
  }
  if (level) SDL_FreeSurface(level);
}

// Linear filtering reads only a few neighbouring pixels, so a large shrink straight from the full
// picture would skip detail and shimmer. The copies run from large to small, and the last one that
// still covers both sides is chosen: for 40 x 20 out of 100 x 60, that is 50 x 30. A texture
// without copies is returned itself.
const Tex& Assets::level_for(const Tex& src, float w, float h) const {
  const auto it = levels_.find(src.tex);
  if (it == levels_.end()) return src;
  const Tex* best = &src;
  for (const Tex& l : it->second) {
    if (l.w < w || l.h < h) break;
    best = &l;
  }
  return *best;
}

const Tex* Assets::sprite(std::string_view name) {
  if (name.empty()) return nullptr;
  // The prefix keeps sprite names apart from the file paths that share the same map.
  const std::string key = "sprite:" + std::string(name);
  if (auto it = textures_.find(key); it != textures_.end()) return &it->second;
  return load(key, paths_.art + "/sprites/" + std::string(name) + ".png");
}

const Tex* Assets::picture(const platform::Picture& p) {
  if (!p) return nullptr;
  // The map is keyed by address, and a freed picture's address can be reused by a new one.
  // Comparing the locked pointer with p shows whether the entry still belongs to this picture; if
  // not, it is looked up again and overwritten.
  if (auto it = pictures_.find(p.get()); it != pictures_.end() && it->second.pic.lock() == p)
    return it->second.tex;
  const Tex* t = p->path.empty() ? sprite(p->name) : load("file:" + p->path, p->path);
  // A null result is stored as well, so a picture that failed to load is also answered from here.
  pictures_[p.get()] = {p, t};
  return t;
}

TTF_Font* Assets::font(bool bold, bool italic, int px) {
  // Clamped before the key is built, so requests for 2 and 4 pixels share one font.
  px = std::clamp(px, 4, 400);
  const auto key = std::make_tuple(bold, italic, px);
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
  const std::string file = paths_.fonts + "/" + (bold ? kBold : kRegular);
  TTF_Font* f = TTF_OpenFont(file.c_str(), px);
  if (!f) {
    log_error("renderer: cannot open the font {}: {}", file, TTF_GetError());
    return nullptr;
  }
  // The style is a state of the open font. Italic is part of the key, so the upright text of the
  // same file and size has its own font and is not slanted by this.
  if (italic) TTF_SetFontStyle(f, TTF_STYLE_ITALIC);
  TTF_SetFontHinting(f, TTF_HINTING_LIGHT);
  fonts_[key] = f;
  return f;
}

// Gives a sprite drawn at exactly w x h pixels, so that it can later be copied without scaling.
// Sizes of zero or less, or above 4096 on a side, give null.
const Tex* Assets::baked(const SpriteRef& s, int w, int h, float view_scale) {
  if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return nullptr;
  const Tex* src = sprite(s.name);
  if (!src) return nullptr;
  // The view scale matters only to sliced sprites, whose borders depend on it. Plain ones use 0
  // and so share one texture across scales; a sliced one at 1.25 uses 1250.
  const int slice_key = s.sliced() ? static_cast<int>(std::lround(view_scale * 1000)) : 0;
  const auto key = std::make_tuple(s.name, w, h, slice_key);
  if (auto it = baked_.find(key); it != baked_.end()) {
    it->second.used = frame_;
    return &it->second.tex;
  }
  // Copy, not blend: the pieces do not overlap and the alpha must survive.
  SDL_SetTextureBlendMode(src->tex, SDL_BLENDMODE_NONE);
  // The source texture is shared, so a tint or fade left by another draw would otherwise be baked
  // into the cached copy.
  SDL_SetTextureColorMod(src->tex, 255, 255, 255);
  SDL_SetTextureAlphaMod(src->tex, 255);
  SDL_Texture* t = render_into(renderer_, w, h, [&] {
    if (!s.sliced()) {
      const Tex& from = level_for(*src, static_cast<float>(w), static_cast<float>(h));
      SDL_SetTextureBlendMode(from.tex, SDL_BLENDMODE_NONE);
      SDL_SetTextureColorMod(from.tex, 255, 255, 255);
      SDL_SetTextureAlphaMod(from.tex, 255);
      SDL_RenderCopy(renderer_, from.tex, nullptr, nullptr);
      SDL_SetTextureBlendMode(from.tex, SDL_BLENDMODE_BLEND);
      return;
    }
    const float l = s.slice[0], t0 = s.slice[1], r = s.slice[2], b = s.slice[3];
    // Borders at their design size, shrunk when the target is too small for them.
    float k = view_scale;
    // With left and right borders of 20, a scale of 1 and a width of 30, k becomes 30 / 40 = 0.75
    // and both borders shrink to 15, leaving no middle column. The max with 1 avoids a division by
    // zero when a pair of borders is empty.
    k = std::min({k, w / std::max(1.f, l + r), h / std::max(1.f, t0 + b)});
    const float sx[4] = {0, l, src->w - r, static_cast<float>(src->w)};
    const float sy[4] = {0, t0, src->h - b, static_cast<float>(src->h)};
    // Whole pixels, so the nine pieces meet without a seam.
    const float dx[4] = {0, std::round(l * k), std::round(w - r * k), static_cast<float>(w)};
    const float dy[4] = {0, std::round(t0 * k), std::round(h - b * k), static_cast<float>(h)};
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        SDL_Rect sr{static_cast<int>(sx[i]), static_cast<int>(sy[j]),
                    static_cast<int>(sx[i + 1] - sx[i]), static_cast<int>(sy[j + 1] - sy[j])};
        SDL_FRect dr{dx[i], dy[j], dx[i + 1] - dx[i], dy[j + 1] - dy[j]};
        // Empty strips, such as a missing border or a middle squeezed to nothing, are skipped.
        if (sr.w > 0 && sr.h > 0 && dr.w > 0 && dr.h > 0)
          SDL_RenderCopyF(renderer_, src->tex, &sr, &dr);
      }
  });
  // Pictures are kept in blend mode between calls, so this is undone even when the target could
  // not be made.
  SDL_SetTextureBlendMode(src->tex, SDL_BLENDMODE_BLEND);
  if (!t) return nullptr;
  auto& e = baked_[key];
  e = {{t, w, h, src->opaque && !s.sliced()}, frame_};
  return &e.tex;
}

// The result is larger than w x h: it is the box around the turned picture, with the picture at
// its centre. Callers must place it by the returned size.
const Tex* Assets::transformed(const Tex& src, int w, int h, float degrees) {
  if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return nullptr;
  // Tenths of a degree serve both as the key and as the drawn angle, so angles that share an entry
  // also share the exact picture.
  const int angle = static_cast<int>(std::lround(degrees * 10));
  const auto key = std::make_tuple(static_cast<const SDL_Texture*>(src.tex), w, h, angle);
  if (auto it = transformed_.find(key); it != transformed_.end()) {
    it->second.used = frame_;
    return &it->second.tex;
  }
  const double a = angle / 10.0 * M_PI / 180;
  // The box of a turned rectangle, rounded up, plus two pixels of margin. For 100 x 50 at 30
  // degrees, the width is 86.6 + 25, so 112 + 2 = 114, and the height is 50 + 43.3, so 94 + 2 =
  // 96.
  const int bw =
      static_cast<int>(std::ceil(std::fabs(w * std::cos(a)) + std::fabs(h * std::sin(a)))) + 2;
  const int bh =
      static_cast<int>(std::ceil(std::fabs(w * std::sin(a)) + std::fabs(h * std::cos(a)))) + 2;
  const Tex& from = level_for(src, static_cast<float>(w), static_cast<float>(h));
  SDL_SetTextureColorMod(from.tex, 255, 255, 255);
  SDL_SetTextureAlphaMod(from.tex, 255);
  SDL_SetTextureBlendMode(from.tex, SDL_BLENDMODE_NONE);
  SDL_Texture* t = render_into(renderer_, bw, bh, [&] {
    const SDL_FRect d{(bw - w) / 2.f, (bh - h) / 2.f, static_cast<float>(w), static_cast<float>(h)};
    SDL_RenderCopyExF(renderer_, from.tex, nullptr, &d, angle / 10.0, nullptr, SDL_FLIP_NONE);
  });
  SDL_SetTextureBlendMode(from.tex, SDL_BLENDMODE_BLEND);
  if (!t) return nullptr;
  auto& e = transformed_[key];
  e = {{t, bw, bh, src.opaque && angle == 0}, frame_};
  return &e.tex;
}

// Call once per drawn frame, as the age of an entry is counted in these calls. Sweeps happen every
// 120 frames, so an entry can outlive the limit a little: one last used at frame 0 survives the
// sweep at 600, since 600 is not above the limit, and goes at 720.
void Assets::end_frame() {
  ++frame_;
  if (frame_ % 120 != 0) return;
  auto sweep = [this](auto& cache) {
    for (auto it = cache.begin(); it != cache.end();) {
      if (frame_ - it->second.used > kKeepFrames) {
        SDL_DestroyTexture(it->second.tex.tex);
        it = cache.erase(it);
      } else {
        ++it;
      }
    }
  };
  sweep(baked_);
  sweep(transformed_);
}

// --- texts ---

TextCache::~TextCache() {
  for (auto& [k, e] : entries_) SDL_DestroyTexture(e.tex.tex);
}

namespace {

// One word with its trailing spaces, all in a single run. It points into the run list, which must
// outlive it; x is measured from the start of its line and w includes the spaces.
struct Piece {
  const TextRun* run;
  std::string text;
  TTF_Font* font;
  int w = 0;
  int x = 0;
};

struct Line {
  std::vector<Piece> pieces;
  int width = 0;  // without trailing spaces
  int ascent = 0, height = 0;
};

// Spaces at the end are left out so that they neither force a wrap nor shift centred and
// right-aligned lines.
int trimmed_width(TTF_Font* f, const std::string& s) {
  size_t end = s.size();
  while (end > 0 && s[end - 1] == ' ') --end;
  int w = 0, h = 0;
  if (end > 0) TTF_SizeUTF8(f, s.substr(0, end).c_str(), &w, &h);
  return w;
}

// Keeps the stronger alpha where two pieces overlap (italic overhangs).
void composite(SDL_Surface* dst, SDL_Surface* src, int x, int y) {
  for (int j = 0; j < src->h; ++j) {
    const int dy = y + j;
    if (dy < 0 || dy >= dst->h) continue;
    const auto* s = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(src->pixels) +
                                                      j * src->pitch);
    auto* d = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(dst->pixels) + dy * dst->pitch);
    for (int i = 0; i < src->w; ++i) {
      const int dx = x + i;
      if (dx < 0 || dx >= dst->w) continue;
      // Pixels are replaced whole rather than blended, so the clear part of one piece's box cannot
      // erase a neighbour's glyph.
      if ((s[i] >> 24) > (d[dx] >> 24)) d[dx] = s[i];
    }
  }
}

}  // namespace

// Works in three passes: split the runs into pieces and wrap them, measure the lines, then draw.
// The caller must free the surface. Null means there was nothing visible to draw or the surface
// could not be made.
SDL_Surface* TextCache::render(std::string_view markup, const FontSpec& spec, float scale,
                               int wrap_px) {
  const std::vector<TextRun> runs = parse_rich_text(markup, spec);
  std::vector<Line> lines(1);
  auto font_of = [&](const TextRun& r) {
    return assets_.font(r.bold, r.italic, static_cast<int>(std::lround(r.size * scale)));
  };
  for (const TextRun& r : runs) {
    TTF_Font* f = font_of(r);
    if (!f) continue;
    size_t i = 0;
    while (i <= r.text.size()) {
      if (i < r.text.size() && r.text[i] == '\n') {
        lines.emplace_back();
        ++i;
        continue;
      }
      // A word with the spaces after it.
      size_t end = i;
      while (end < r.text.size() && r.text[end] != ' ' && r.text[end] != '\n') ++end;
      while (end < r.text.size() && r.text[end] == ' ') ++end;
      // Reached at the end of the run's text, where no word or space is left to take.
      if (end == i) break;
      Piece p{&r, std::string(r.text.substr(i, end - i)), f};
      int h = 0;
      TTF_SizeUTF8(f, p.text.c_str(), &p.w, &h);
      Line* line = &lines.back();
      const int x = line->pieces.empty() ? 0 : line->pieces.back().x + line->pieces.back().w;
      // The first piece of a line is never wrapped, so a word wider than the limit stays whole and
      // overflows. At a limit of 100, a word starting at 80 that is 18 wide without its spaces
      // fits, even if those spaces pass 100.
      if (wrap_px > 0 && !line->pieces.empty() && x + trimmed_width(f, p.text) > wrap_px) {
        lines.emplace_back();
        line = &lines.back();
      }
      p.x = line->pieces.empty() ? 0 : line->pieces.back().x + line->pieces.back().w;
      line->pieces.push_back(std::move(p));
      i = end;
    }
  }
  int total_h = 0, max_w = 0;
  const TextRun base{"", spec.bold, false, spec.size, spec.color};
  TTF_Font* base_font = font_of(base);
  for (Line& l : lines) {
    for (const Piece& p : l.pieces) {
      l.ascent = std::max(l.ascent, TTF_FontAscent(p.font));
      l.height = std::max(l.height, TTF_FontLineSkip(p.font));
    }
    // A blank line has no pieces to measure, so it takes its height from the base font and still
    // moves the following lines down.
    if (l.pieces.empty() && base_font) {
      l.ascent = TTF_FontAscent(base_font);
      l.height = TTF_FontLineSkip(base_font);
    }
    if (!l.pieces.empty())
      l.width = l.pieces.back().x + trimmed_width(l.pieces.back().font, l.pieces.back().text);
    max_w = std::max(max_w, l.width);
    total_h += l.height;
  }
  if (max_w <= 0 || total_h <= 0) return nullptr;
  // The two extra columns give overhanging glyphs some room on the right; whatever still falls
  // outside is clipped by composite.
  SDL_Surface* out =
      SDL_CreateRGBSurfaceWithFormat(0, max_w + 2, total_h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!out) return nullptr;
  SDL_FillRect(out, nullptr, 0);
  int y = 0;
  for (const Line& l : lines) {
    // With the widest line at 100, a line of 60 starts at 0, 20 or 40 for start, centre and the
    // remaining case.
    const int x0 = spec.h == Align::start    ? 0
                   : spec.h == Align::center ? (max_w - l.width) / 2
                                             : max_w - l.width;
    for (const Piece& p : l.pieces) {
      const SDL_Color c{p.run->color.r, p.run->color.g, p.run->color.b, p.run->color.a};
      SDL_Surface* g = TTF_RenderUTF8_Blended(p.font, p.text.c_str(), c);
      if (!g) continue;
      SDL_Surface* conv = SDL_ConvertSurfaceFormat(g, SDL_PIXELFORMAT_ARGB8888, 0);
      SDL_FreeSurface(g);
      if (!conv) continue;
      // Puts mixed sizes on one baseline: a piece with ascent 20 in a line with ascent 30 is drawn
      // 10 pixels lower.
      composite(out, conv, x0 + p.x, y + l.ascent - TTF_FontAscent(p.font));
      SDL_FreeSurface(conv);
    }
    y += l.height;
  }
  return out;
}

const Tex* TextCache::get(std::string_view markup, const FontSpec& f, float scale, int wrap_px) {
  if (markup.empty()) return nullptr;
  // Without wrapping the width has no effect, so zeroing it lets the same text share an entry
  // across widths.
  if (!f.wrap) wrap_px = 0;
  std::string key;
  key.reserve(markup.size() + 48);
  key.append(markup);
  key += '\x1f';
  // Eighths of a pixel: size 16 at scale 1.5 is stored as 192.
  key += std::to_string(static_cast<int>(std::lround(f.size * scale * 8)));
  key += ',';
  key += std::to_string(wrap_px);
  key += f.bold ? 'B' : 'r';
  key += static_cast<char>('0' + static_cast<int>(f.h));
  // The colour goes in as raw bytes. Its length is fixed and it comes last, so those bytes cannot
  // be confused with another field.
  key.append(reinterpret_cast<const char*>(&f.color), sizeof f.color);
  if (auto it = entries_.find(key); it != entries_.end()) {
    it->second.used = frame_;
    return it->second.tex.tex ? &it->second.tex : nullptr;
  }
  Entry e;
  e.used = frame_;
  ++renders_;
  if (SDL_Surface* s = render(markup, f, scale, wrap_px)) {
    e.tex.tex = SDL_CreateTextureFromSurface(assets_.renderer(), s);
    e.tex.w = s->w;
    e.tex.h = s->h;
    SDL_FreeSurface(s);
    if (e.tex.tex) {
      SDL_SetTextureBlendMode(e.tex.tex, SDL_BLENDMODE_BLEND);
      SDL_SetTextureScaleMode(e.tex.tex, SDL_ScaleModeLinear);
    }
  }
  // Stored even without a texture, so markup that draws nothing is not laid out again on each call
  // until the entry ages out.
  auto& slot = entries_[key];
  slot = e;
  return slot.tex.tex ? &slot.tex : nullptr;
}

// Gives the width of one unwrapped line with trailing spaces counted. The text is not parsed as
// markup, so tags would be measured as characters. The size is rounded as in render, so both use
// the same font.
int TextCache::measure(std::string_view plain, const FontSpec& f, float scale) {
  TTF_Font* font = assets_.font(f.bold, false, static_cast<int>(std::lround(f.size * scale)));
  if (!font || plain.empty()) return 0;
  int w = 0, h = 0;
  TTF_SizeUTF8(font, std::string(plain).c_str(), &w, &h);
  return w;
}

// Same ageing as for the asset caches, but on this cache's own frame count, so it needs its own
// call per frame. Entries without a texture age out too.
void TextCache::end_frame() {
  ++frame_;
  if (frame_ % 120 != 0) return;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (frame_ - it->second.used > kKeepFrames) {
      if (it->second.tex.tex) SDL_DestroyTexture(it->second.tex.tex);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace platform::render
