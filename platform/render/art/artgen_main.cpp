// poker-artgen: makes the game's art at build time into an asset folder:
//   Deck1/<card code>.png   the 52 cards and the card back "FF"
//   sprites/<name>.png      everything else the layouts name
//   sounds/<name>.wav       the cue sounds and the music loop
// Usage: poker-artgen --out DIR [--fonts DIR]
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/render/art/art.h"

namespace art {

Fonts::~Fonts() {
  for (auto& [key, font] : open_) TTF_CloseFont(font);
}

TTF_Font* Fonts::get(const std::string& file, int size) {
  auto key = std::make_pair(file, size);
  if (auto it = open_.find(key); it != open_.end()) return it->second;
  const std::string path = dir_ + "/" + file;
  TTF_Font* f = TTF_OpenFont(path.c_str(), size);
  if (!f) {
    std::fprintf(stderr, "artgen: cannot open the font %s: %s\n", path.c_str(), TTF_GetError());
    ok_ = false;
    return nullptr;
  }
  open_[key] = f;
  return f;
}

}  // namespace art

int main(int argc, char** argv) {
  std::string out, fonts = "/usr/share/fonts/truetype/dejavu";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--out") && i + 1 < argc) {
      out = argv[++i];
    } else if (!std::strcmp(argv[i], "--fonts") && i + 1 < argc) {
      fonts = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s --out DIR [--fonts DIR]\n", argv[0]);
      return 2;
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "usage: %s --out DIR [--fonts DIR]\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const char* sub : {"Deck1", "sprites", "sounds"}) {
    fs::create_directories(fs::path(out) / sub, ec);
    if (ec) {
      std::fprintf(stderr, "artgen: cannot make %s/%s: %s\n", out.c_str(), sub,
                   ec.message().c_str());
      return 1;
    }
  }
  if (TTF_Init() != 0) {
    std::fprintf(stderr, "artgen: SDL_ttf: %s\n", TTF_GetError());
    return 1;
  }
  bool ok = true;
  {
    art::Fonts f(fonts);
    ok = art::make_cards(f, out + "/Deck1") && ok;
    ok = art::make_sprites(f, out + "/sprites") && ok;
  }
  ok = art::make_sounds(out + "/sounds") && ok;
  // The card back is also a sprite of its own.
  fs::copy_file(fs::path(out) / "Deck1" / "FF.png", fs::path(out) / "sprites" / "card_back.png",
                fs::copy_options::overwrite_existing, ec);
  ok = ok && !ec;
  TTF_Quit();
  IMG_Quit();
  SDL_Quit();
  if (!ok) {
    std::fprintf(stderr, "artgen: the art is incomplete\n");
    return 1;
  }
  return 0;
}
