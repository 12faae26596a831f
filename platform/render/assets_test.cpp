// Pictures drawn much smaller than their files: they are filtered from a
// halved copy near the drawn size, so a thin stroke still shows and the
// transparent border lends no dark colour to the edge.
#include "platform/render/assets.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/render/render_test_support.h"

namespace platform::render {
namespace {

namespace fs = std::filesystem;

struct SmallPictures : ::testing::Test {
  void SetUp() override {
    testing::use_offscreen_sdl();
    dir = fs::path(POKER_TEST_OUTPUT_DIR) / "small-pictures";
    fs::create_directories(dir / "sprites");
    target.reset(SDL_CreateRGBSurfaceWithFormat(0, 240, 336, 32, SDL_PIXELFORMAT_ARGB8888));
    renderer = SDL_CreateSoftwareRenderer(target.get());
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    assets = std::make_unique<Assets>(renderer, AssetPaths{dir.string(), POKER_FONT_DIR});
  }
  void TearDown() override {
    assets.reset();
    if (renderer) SDL_DestroyRenderer(renderer);
  }
  // A 240x336 picture whose pixel (x, y) is paint(x, y), saved as a sprite.
  template <typename Fn>
  void picture(const char* name, Fn paint) {
    testing::Surface s(SDL_CreateRGBSurfaceWithFormat(0, 240, 336, 32, SDL_PIXELFORMAT_ARGB8888));
    for (int y = 0; y < s->h; ++y)
      for (int x = 0; x < s->w; ++x) pixel(s.get(), x, y) = paint(x, y);
    ASSERT_EQ(IMG_SavePNG(s.get(), (dir / "sprites" / (std::string(name) + ".png")).c_str()), 0);
  }
  static uint32_t& pixel(SDL_Surface* s, int x, int y) {
    return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch)[x];
  }
  // The texture copied as it is (alpha included) to the corner of the target.
  void show(const Tex& t) {
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    SDL_RenderClear(renderer);
    SDL_SetTextureBlendMode(t.tex, SDL_BLENDMODE_NONE);
    const SDL_Rect d{0, 0, t.w, t.h};
    SDL_RenderCopy(renderer, t.tex, nullptr, &d);
  }

  fs::path dir;
  testing::Surface target;
  SDL_Renderer* renderer = nullptr;
  std::unique_ptr<Assets> assets;
};

TEST_F(SmallPictures, AOnePixelStrokeStillShowsAtAQuarterOfTheSize) {
  // White, with a black stroke one pixel wide, between the points a
  // quarter-size bilinear copy would sample.
  ASSERT_NO_FATAL_FAILURE(
      picture("stroke", [](int x, int) { return x == 123 ? 0xff000000u : 0xffffffffu; }));
  const Tex* full = assets->sprite("stroke");
  ASSERT_NE(full, nullptr);
  const Tex& near = assets->level_for(*full, 60, 84);
  EXPECT_EQ(near.w, 60);
  EXPECT_EQ(near.h, 84);
  EXPECT_EQ(&assets->level_for(*full, 121, 100), full);  // more than half: the file itself
  const Tex* drawn = assets->transformed(*full, 60, 84, 0);
  ASSERT_NE(drawn, nullptr);
  show(*drawn);
  // The copy has a clear pixel of room on each side (for turned pictures).
  ASSERT_EQ(drawn->w, 62);
  int darkest = 255;
  for (int x = 1; x <= 60; ++x) darkest = std::min<int>(darkest, pixel(target.get(), x, 42) & 0xff);
  EXPECT_LT(darkest, 230);  // the stroke is there, a quarter as dark
  EXPECT_GT(darkest, 150);
}

TEST_F(SmallPictures, TransparentPixelsLendNoColourToTheEdge) {
  // Clear black on the left half, opaque white on the right.
  ASSERT_NO_FATAL_FAILURE(
      picture("half", [](int x, int) { return x < 121 ? 0x00000000u : 0xffffffffu; }));
  const Tex* full = assets->sprite("half");
  ASSERT_NE(full, nullptr);
  const Tex& quarter = assets->level_for(*full, 60, 84);
  ASSERT_EQ(quarter.w, 60);
  show(quarter);
  bool partial = false;
  for (int x = 0; x < 60; ++x) {
    const uint32_t p = pixel(target.get(), x, 42);
    if ((p >> 24) == 0) continue;
    partial = partial || (p >> 24) < 255;
    EXPECT_EQ(p & 0xffffff, 0xffffffu) << "column " << x << " alpha " << (p >> 24);
  }
  EXPECT_TRUE(partial);  // the edge column is partly covered
}

}  // namespace
}  // namespace platform::render
