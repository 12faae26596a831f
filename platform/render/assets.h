// Textures and fonts of one SDL renderer, each made once and kept: sprites by
// name from the art folder, engine pictures by file (or by name when made in
// memory), DejaVu faces by style and pixel size, and rendered texts.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/device.h"
#include "platform/render/layout.h"
#include "platform/render/rich_text.h"

namespace platform::render {

struct Tex {
  SDL_Texture* tex = nullptr;
  int w = 0, h = 0;     // pixels
  bool opaque = false;  // every pixel fully opaque: drawn by copying, not blending
};

struct AssetPaths {
  std::string art;    // the generated asset folder (Deck1/, sprites/, sounds/)
  std::string fonts;  // the DejaVu folder
};

class Assets {
 public:
  Assets(SDL_Renderer* renderer, AssetPaths paths);
  ~Assets();
  Assets(const Assets&) = delete;
  Assets& operator=(const Assets&) = delete;

  SDL_Renderer* renderer() const { return renderer_; }
  const AssetPaths& paths() const { return paths_; }
  // False, with the reason, when a font face cannot be opened.
  bool check(std::string& error);

  // nullptr when missing (logged once per name).
  const Tex* sprite(std::string_view name);
  const Tex* picture(const platform::Picture& p);
  TTF_Font* font(bool bold, bool italic, int px);
  // The copy of a loaded texture to draw it from at w x h pixels: the
  // smallest of its halved copies still at least that size, so bilinear
  // filtering never shrinks by more than half and fine strokes survive.
  // The texture itself when it is drawn at half its size or more.
  const Tex& level_for(const Tex& src, float w, float h) const;

  // A sprite drawn at a fixed pixel size (a nine-slice baked at that size),
  // kept so that a software renderer copies it instead of scaling each frame.
  const Tex* baked(const SpriteRef& s, int w, int h, float view_scale);
  // A texture scaled to w x h and turned by `degrees` (its box grows to hold
  // the turned picture), kept likewise: software rotation is slow.
  const Tex* transformed(const Tex& src, int w, int h, float degrees);
  void end_frame();

 private:
  const Tex* load(const std::string& key, const std::string& file);
  void make_levels(const Tex& tex, SDL_Surface* s);
  SDL_Renderer* renderer_;
  AssetPaths paths_;
  std::unordered_map<std::string, Tex> textures_;
  // Halved copies of each loaded texture, largest first, made when it loads.
  std::unordered_map<const SDL_Texture*, std::vector<Tex>> levels_;
  std::set<std::string> missing_;
  struct PicEntry {
    std::weak_ptr<const PictureData> pic;
    const Tex* tex;
  };
  std::unordered_map<const PictureData*, PicEntry> pictures_;
  std::map<std::tuple<bool, bool, int>, TTF_Font*> fonts_;
  struct Baked {
    Tex tex;
    uint64_t used;
  };
  std::map<std::tuple<std::string, int, int, int>, Baked> baked_;
  std::map<std::tuple<const SDL_Texture*, int, int, int>, Baked> transformed_;
  uint64_t frame_ = 0;
};

// Rendered label texts, kept while they are shown: a label whose text and
// look did not change costs a lookup, not a render.
class TextCache {
 public:
  explicit TextCache(Assets& assets) : assets_(assets) {}
  ~TextCache();
  TextCache(const TextCache&) = delete;
  TextCache& operator=(const TextCache&) = delete;

  // The markup rendered at a view scale; lines wrap at wrap_px when the font
  // wraps (0: never). nullptr for an empty text.
  const Tex* get(std::string_view markup, const FontSpec& font, float scale, int wrap_px);
  // Pixel width of plain text in a font at a view scale (caret positions).
  int measure(std::string_view plain, const FontSpec& font, float scale);
  void end_frame();
  uint64_t renders() const { return renders_; }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    Tex tex;
    uint64_t used = 0;
  };
  SDL_Surface* render(std::string_view markup, const FontSpec& font, float scale, int wrap_px);
  Assets& assets_;
  std::unordered_map<std::string, Entry> entries_;
  uint64_t frame_ = 0;
  uint64_t renders_ = 0;
};

}  // namespace platform::render
