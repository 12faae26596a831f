// The deck's pictures: one per card code and the card back "FF", drawn at
// 240 x 336 (the 5:7 of a playing card) with large corner indices so a card
// stays readable when a phone shows it a few millimetres wide.
#include <cstdio>
#include <string>
#include <vector>

#include "cards/card_code.h"
#include "platform/render/art/art.h"
#include "platform/render/art/canvas.h"

namespace art {
namespace {

constexpr int kW = 240, kH = 336;
constexpr float kRadius = 18;

const Col kRed = Col::hex(0xc40f2a);
const Col kBlack = Col::hex(0x161616);

std::string suit_glyph(char suit) {
  switch (suit) {
    case 'S':
      return "\u2660";
    case 'H':
      return "\u2665";
    case 'D':
      return "\u2666";
    default:
      return "\u2663";
  }
}

void card_face(Canvas& c) {
  auto body = [](float x, float y) {
    return sdf::rounded_rect(x, y, 1, 1, kW - 2, kH - 2, kRadius);
  };
  c.fill(
      body, [](float, float y) { return Col::hex(0xffffff).mix(Col::hex(0xf0efe8), y / kH); }, 0, 0,
      kW, kH);
  c.fill([&](float x, float y) { return sdf::ring(body(x, y) + 1, 2); }, Col::hex(0x8c8c86));
}

// Pip centres of a number card as fractions of the pip area (column, row).
std::vector<std::pair<float, float>> pips(int rank) {
  const float L = 0, M = 0.5f, R = 1;
  switch (rank) {
    case 2:
      return {{M, 0}, {M, 1}};
    case 3:
      return {{M, 0}, {M, .5f}, {M, 1}};
    case 4:
      return {{L, 0}, {R, 0}, {L, 1}, {R, 1}};
    case 5:
      return {{L, 0}, {R, 0}, {M, .5f}, {L, 1}, {R, 1}};
    case 6:
      return {{L, 0}, {R, 0}, {L, .5f}, {R, .5f}, {L, 1}, {R, 1}};
    case 7:
      return {{L, 0}, {R, 0}, {M, .25f}, {L, .5f}, {R, .5f}, {L, 1}, {R, 1}};
    case 8:
      return {{L, 0}, {R, 0}, {M, .25f}, {L, .5f}, {R, .5f}, {M, .75f}, {L, 1}, {R, 1}};
    case 9:
      return {{L, 0},       {R, 0},       {L, 1 / 3.f}, {R, 1 / 3.f}, {M, .5f},
              {L, 2 / 3.f}, {R, 2 / 3.f}, {L, 1},       {R, 1}};
    // The layout for a ten, and for any rank without a case of its own; playing_card returns
    // before this for ranks 11 to 14.
    default:
      return {{L, 0},       {R, 0},       {M, 1 / 6.f}, {L, 1 / 3.f}, {R, 1 / 3.f},
              {L, 2 / 3.f}, {R, 2 / 3.f}, {M, 5 / 6.f}, {L, 1},       {R, 1}};
  }
}

void playing_card(Canvas& c, Fonts& f, const std::string& code) {
  const cards::ParsedCard p = cards::parse_card_code(code);
  const Col ink = (p.suit == 'H' || p.suit == 'D') ? kRed : kBlack;
  const std::string suit = suit_glyph(p.suit);
  // The code ends in one suit character, so what is left is the printed rank: "10H" gives "10",
  // which needs the smaller font below to fit the corner.
  const std::string rank = code.substr(0, code.size() - 1);
  card_face(c);

  // Corner indices, the second one upside down.
  TTF_Font* index = f.get(kSansBold, rank == "10" ? 44 : 52);
  TTF_Font* small_suit = f.get(kSans, 46);
  c.text(index, rank, 32, 40, ink);
  c.text(small_suit, suit, 32, 86, ink);
  // The opposite corner mirrors both coordinates, (32, 40) becoming (208, 296), and with the half
  // turn the card reads the same either way up.
  c.text(index, rank, kW - 32, kH - 40, ink, true);
  c.text(small_suit, suit, kW - 32, kH - 86, ink, true);

  if (p.rank >= 11 && p.rank <= 13) {
    // Court cards: a framed panel with the letter and the suit.
    auto frame = [](float x, float y) {
      return sdf::rounded_rect(x, y, 62, 50, kW - 124, kH - 100, 10);
    };
    c.fill(frame, ink.with_alpha(0.07f));
    c.fill([&](float x, float y) { return sdf::ring(frame(x, y), 3); }, ink);
    // The frame's distance plus 7 is zero 7 px inside the panel's edge, which puts a thin second
    // line there.
    c.fill([&](float x, float y) { return sdf::ring(frame(x, y) + 7, 1.2f); },
           ink.with_alpha(0.6f));
    c.text(f.get(kSerifBold, 118), rank, kW / 2.f, 142, ink);
    c.text(f.get(kSans, 84), suit, kW / 2.f, 236, ink);
    const Col gold = Col::hex(0xc99a2e);
    for (float x : {78.f, kW - 78.f}) {
      c.text(f.get(kSans, 24), suit, x, 66, gold);
      c.text(f.get(kSans, 24), suit, x, kH - 66, gold, true);
    }
    return;
  }
  if (p.rank == 14) {
    c.text(f.get(kSans, p.suit == 'S' ? 190 : 160), suit, kW / 2.f, kH / 2.f, ink);
    return;
  }
  TTF_Font* pip = f.get(kSans, p.rank >= 9 ? 54 : 60);
  const float x0 = 88, x1 = kW - 88, y0 = 66, y1 = kH - 66;
  // The fractions map onto 88..152 across and 66..270 down, so {M, .25f} lands at (120, 117). Pips
  // below the middle are turned upside down, while those exactly at 0.5 stay upright.
  for (auto [fx, fy] : pips(p.rank))
    c.text(pip, suit, x0 + (x1 - x0) * fx, y0 + (y1 - y0) * fy, ink, fy > 0.5f);
}

void card_back(Canvas& c, Fonts& f) {
  auto body = [](float x, float y) {
    return sdf::rounded_rect(x, y, 1, 1, kW - 2, kH - 2, kRadius);
  };
  c.fill(body, Col::hex(0xfbfaf5));
  c.fill([&](float x, float y) { return sdf::ring(body(x, y) + 1, 2); }, Col::hex(0x8c8c86));
  auto inner = [](float x, float y) {
    return sdf::rounded_rect(x, y, 12, 12, kW - 24, kH - 24, 10);
  };
  c.fill(
      inner,
      [](float x, float y) {
        // The corners of the picture are about 206 px from the centre, so t can pass 1 and is
        // capped in the mix.
        const float t = std::hypot(x - kW / 2.f, y - kH / 2.f) / 200;
        return Col::hex(0xa3182b).mix(Col::hex(0x5a0b16), std::min(1.f, t));
      },
      0, 0, kW, kH);
  // A diamond lattice over the red field.
  const float step = 22;
  c.fill(
      [&](float x, float y) {
        // u and v are positions within a 22 px period along the two diagonals. x - y can fall to
        // about -336 and fmod keeps the sign, so 4 * kH is added to keep v from going negative.
        const float u = std::fmod(x + y, step), v = std::fmod(x - y + 4 * kH, step);
        const float line = std::min({u, step - u, v, step - v}) / 1.4142f - 0.8f;
        // Cuts the lattice off 6 px inside the red field; the gold ring drawn next covers
        // distances from -6 to -4 and so frames the cut.
        return sdf::intersect(line, inner(x, y) + 6);
      },
      Col::hex(0xffd7a8, 0.35f));
  c.fill([&](float x, float y) { return sdf::ring(inner(x, y) + 5, 2); }, Col::hex(0xf3c66b));
  auto oval = [](float x, float y) { return sdf::ellipse(x, y, kW / 2.f, kH / 2.f, 58, 78); };
  // Drawn after the lattice so that the oval hides it behind the central spade.
  c.fill(oval, Col::hex(0x4a0810));
  c.fill([&](float x, float y) { return sdf::ring(oval(x, y), 4); }, Col::hex(0xf3c66b));
  c.text(f.get(kSans, 96), "\u2660", kW / 2.f, kH / 2.f, Col::hex(0xf3c66b));
}

}  // namespace

bool make_cards(Fonts& fonts, const std::string& dir) {
  bool ok = true;
  for (std::string_view code : cards::kDeckCodes) {
    Canvas c(kW, kH);
    if (code == "FF")
      card_back(c, fonts);
    else
      playing_card(c, fonts, std::string(code));
    // save_png stands before ok, so one failed card doesn't keep the later ones from being
    // written.
    ok = c.save_png(dir + "/" + std::string(code) + ".png") && ok;
  }
  // fonts.ok() is asked after the last card, when all the text has been drawn.
  return ok && fonts.ok();
}

}  // namespace art
