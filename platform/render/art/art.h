// The art generator's parts: the card pictures, the sprites of both scenes
// and the sounds, each written into its folder of the asset tree.
#pragma once

#include <SDL_ttf.h>

#include <map>
#include <string>
#include <utility>

namespace art {

// DejaVu faces by file name and pixel size, opened once.
class Fonts {
 public:
  explicit Fonts(std::string dir) : dir_(std::move(dir)) {}
  ~Fonts();
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;
  // nullptr (after a message on stderr) when the file cannot be opened.
  TTF_Font* get(const std::string& file, int size);
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  std::map<std::pair<std::string, int>, TTF_Font*> open_;
  bool ok_ = true;
};

inline constexpr const char* kSans = "DejaVuSans.ttf";
inline constexpr const char* kSansBold = "DejaVuSans-Bold.ttf";
inline constexpr const char* kSerifBold = "DejaVuSerif-Bold.ttf";

// Each writes its files under `dir` (which exists) and returns false on a failure.
bool make_cards(Fonts& fonts, const std::string& dir);    // the 53 pictures of "Deck1"
bool make_sprites(Fonts& fonts, const std::string& dir);  // named sprites of both scenes
bool make_sounds(const std::string& dir);                 // cue sounds and the music loop

}  // namespace art
