// The named sprites of both scenes: backgrounds, the felt table, panels and
// buttons (drawn for nine-slicing), toggles, the slider, seat parts, chips,
// markers, stars and avatars. The layouts refer to them by these names.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/render/art/art.h"
#include "platform/render/art/canvas.h"

namespace art {
namespace {

// Carries the target folder and one running result through the drawing functions, so they need no
// return value; make_sprites reads ok at the end.
struct Out {
  std::string dir;
  bool ok = true;
  void save(const Canvas& c, const std::string& name) {
    // The save comes before ok in the expression, so a sprite is still written after an earlier
    // one has failed, and ok never turns true again.
    ok = c.save_png(dir + "/" + name + ".png") && ok;
  }
};

using Dist = std::function<float(float, float)>;

Dist rrect(float x, float y, float w, float h, float r) {
  // The numbers are captured by value because the returned function outlives this call's
  // parameters.
  return [=](float px, float py) { return sdf::rounded_rect(px, py, x, y, w, h, r); };
}

// A glossy rounded face: gradient body, light top edge, darker border.
void glossy(Canvas& c, float inset, float r, Col top, Col bottom, Col border) {
  const float w = c.width() - 2 * inset, h = c.height() - 2 * inset;
  Dist body = rrect(inset, inset, w, h, r);
  c.fill(
      body, [&](float, float y) { return top.mix(bottom, (y - inset) / h); }, 0, 0, c.width(),
      c.height());
  Dist shine = rrect(inset + 3, inset + 2, w - 6, h * 0.45f, r - 2);
  // The highlight is also cut to 2 px inside the body, so it can't spill over the rounded corners.
  c.fill([&](float x, float y) { return sdf::intersect(shine(x, y), body(x, y) + 2); },
         [&](float, float y) {
           // The white fades from 0.22 at the top of the body to nothing at 45% of its height. The
           // shine starts 2 px lower than the body, so its last 2 px come out slightly negative,
           // which blend clamps to zero.
           return Col{1, 1, 1, 0.22f * (1 - (y - inset) / (h * 0.45f))};
         },
         0, 0, c.width(), c.height());
  // The border goes on last and lies wholly inside the body's edge, from 0 to 2 px deep.
  c.fill([&](float x, float y) { return sdf::ring(body(x, y) + 1, 2); }, border);
}

void buttons(Out& out) {
  struct Face {
    const char* name;
    unsigned top, bottom, border;
  };
  const Face faces[] = {{"btn_green", 0x3fbf5f, 0x1d7a38, 0x0f4a20},
                        {"btn_red", 0xe0524a, 0x9c2020, 0x5e1010},
                        {"btn_blue", 0x4a8fe0, 0x215ba8, 0x12335e},
                        {"btn_gold", 0xf5cf5b, 0xc48a1c, 0x6e4a08},
                        {"btn_grey", 0x7d8794, 0x4a525c, 0x262b30}};
  for (auto& f : faces) {
    // State 0 is normal, 1 hovered and 2 pressed; the same numbers choose the brightness, the
    // shadow, the offset and the file suffix.
    for (int state = 0; state < 3; ++state) {
      Canvas c(128, 80);
      // scaled() caps each channel at 1, so a bright colour can shift a little when hovered: the
      // gold top's red is 0.96 and 0.96 * 1.15 stops at 1.
      const float k = state == 1 ? 1.15f : state == 2 ? 0.8f : 1.f;
      // A shadow under the face, shorter when pressed.
      c.fill(rrect(4, state == 2 ? 6 : 9, 120, 70, 22), Col{0, 0, 0, 0.35f});
      // The face gets its own canvas so that body, shine and border move together. It covers y
      // 4..70 and its shadow 9..79, leaving 9 px of shadow below; pressed, they are 7..73 and
      // 6..76, leaving 3 px.
      Canvas face(128, 74);
      glossy(face, 4, 22, Col::hex(f.top).scaled(k), Col::hex(f.bottom).scaled(k),
             Col::hex(f.border));
      c.draw(face, 0, state == 2 ? 3 : 0);
      // The normal state has no suffix, so one colour gives btn_green, btn_green_hover and
      // btn_green_pressed.
      out.save(c, std::string(f.name) + (state == 1 ? "_hover" : state == 2 ? "_pressed" : ""));
    }
  }
  // One flat grey button stands for all the colours when disabled, with neither shine nor shadow.
  Canvas d(128, 80);
  d.fill(rrect(4, 4, 120, 70, 22), Col::hex(0x3a3f45, 0.9f));
  d.fill([&](float x,
             float y) { return sdf::ring(sdf::rounded_rect(x, y, 4, 4, 120, 70, 22) + 1, 2); },
         Col::hex(0x24282c));
  out.save(d, "btn_disabled");
}

void panels(Out& out) {
  {
    Canvas c(96, 96);
    Dist body = rrect(2, 2, 92, 92, 26);
    c.fill(
        body, [](float, float y) { return Col::hex(0x18263a).mix(Col::hex(0x0d1522), y / 96); }, 0,
        0, 96, 96);
    // The ring's centre line is 1.5 px inside the edge and it is 2.5 px thick, so it covers depths
    // from 0.25 to 2.75 px.
    c.fill([&](float x, float y) { return sdf::ring(body(x, y) + 1.5f, 2.5f); },
           Col::hex(0xd4a83c, 0.9f));
    out.save(c, "panel");
  }
  {
    Canvas c(96, 96);
    Dist body = rrect(2, 2, 92, 92, 20);
    c.fill(body, Col::hex(0xf7f2e4));
    c.fill([&](float x, float y) { return sdf::ring(body(x, y) + 1, 2); }, Col::hex(0xb9a77a));
    out.save(c, "panel_light");
  }
  {
    Canvas c(96, 96);
    c.fill(rrect(2, 2, 92, 92, 20), Col::hex(0x000000, 0.6f));
    out.save(c, "panel_dim");
  }
  for (int focus = 0; focus < 2; ++focus) {
    Canvas c(96, 64);
    Dist body = rrect(2, 2, 92, 60, 14);
    c.fill(body, Col::hex(0xfdfcf8));
    // Focus changes only the border's thickness and colour; the body keeps its size, so swapping
    // the two pictures doesn't move the field.
    c.fill([&](float x, float y) { return sdf::ring(body(x, y) + 1.5f, focus ? 3.5f : 2); },
           focus ? Col::hex(0x2f7de1) : Col::hex(0x8d8a80));
    out.save(c, focus ? "field_focus" : "field");
  }
  {
    Canvas c(64, 40);
    c.fill(rrect(2, 2, 60, 36, 10), Col::hex(0xffffff, 0.18f));
    out.save(c, "item_hover");
  }
  {
    Canvas c(64, 40);
    // Unlike the other pieces here, the row reaches the canvas edges with no margin, so only its
    // rounded corners stay clear.
    c.fill(rrect(0, 0, 64, 40, 8), Col::hex(0xffffff, 0.06f));
    out.save(c, "row");
  }
  {
    Canvas c(32, 32);
    c.fill(
        [](float x, float y) {
          // y grows downwards, so the point at y = 22 makes the triangle point down.
          return sdf::polygon(x, y, {{7, 11}, {25, 11}, {16, 22}});
        },
        Col::hex(0x3a3f45));
    out.save(c, "dropdown_arrow");
  }
  {
    Canvas c(96, 48);
    Dist body = rrect(2, 2, 92, 44, 20);
    c.fill(body, Col::hex(0x101418, 0.85f));
    c.fill([&](float x, float y) { return sdf::ring(body(x, y) + 1, 2); },
           Col::hex(0xffffff, 0.35f));
    out.save(c, "bubble");
  }
  {
    Canvas c(256, 96);
    // The shadow's shape ends at y = 88 and a softness of 10 adds 5 px, so it fades out at 93,
    // inside the 96 px canvas.
    c.shadow(rrect(10, 12, 236, 76, 34), Col{0, 0, 0, 0.5f}, 10);
    Canvas face(256, 96);
    glossy(face, 8, 34, Col::hex(0xffe08a), Col::hex(0xd39a24), Col::hex(0x6e4a08));
    c.draw(face, 0, 0);
    out.save(c, "banner");
  }
}

void toggles(Out& out, Fonts& f) {
  for (int on = 0; on < 2; ++on) {
    Canvas c(48, 48);
    Dist box = rrect(4, 4, 40, 40, 9);
    c.fill(box, on ? Col::hex(0x2f7de1) : Col::hex(0xfdfcf8));
    c.fill([&](float x, float y) { return sdf::ring(box(x, y) + 1, 2); }, Col::hex(0x5a6470));
    if (on)
      c.fill(
          [](float x, float y) {
            // Distance to a line from a to b with round ends: the nearest point on the segment is
            // found by clamping t, and 3.2 is half the stroke's width.
            auto seg = [&](float ax, float ay, float bx, float by) {
              const float ex = bx - ax, ey = by - ay;
              const float t =
                  std::clamp(((x - ax) * ex + (y - ay) * ey) / (ex * ex + ey * ey), 0.f, 1.f);
              return std::hypot(x - ax - ex * t, y - ay - ey * t) - 3.2f;
            };
            // Both strokes share the point (21, 33), and their round ends overlap there, so the
            // tick has no notch at its bend.
            return sdf::unite(seg(13, 25, 21, 33), seg(21, 33, 35, 15));
          },
          Col::hex(0xffffff));
    out.save(c, on ? "checkbox_on" : "checkbox_off");
  }
  for (int on = 0; on < 2; ++on) {
    Canvas c(48, 48);
    c.fill([](float x, float y) { return sdf::circle(x, y, 24, 24, 19); }, Col::hex(0xfdfcf8));
    c.fill([](float x, float y) { return sdf::ring(sdf::circle(x, y, 24, 24, 19), 2.5f); },
           Col::hex(0x5a6470));
    if (on)
      c.fill([](float x, float y) { return sdf::circle(x, y, 24, 24, 10); }, Col::hex(0x2f7de1));
    out.save(c, on ? "radio_on" : "radio_off");
  }
  for (int on = 0; on < 2; ++on) {
    Canvas c(64, 64);
    // The centre is 2 px below the canvas middle because a star reaches further up than down: 29
    // px up to y = 5, but only 29 * cos 36 = 23.5 px down to y = 57.5.
    const auto pts = star_points(32, 34, 29, 12);
    Dist star = [pts](float x, float y) { return sdf::polygon(x, y, pts); };
    if (on) {
      c.fill(
          star, [](float, float y) { return Col::hex(0xffe27a).mix(Col::hex(0xe09a12), y / 64); },
          0, 0, 64, 64);
      // Without an offset the ring straddles the outline, 1.25 px on each side, so the star looks
      // slightly larger than its fill.
      c.fill([&](float x, float y) { return sdf::ring(star(x, y), 2.5f); }, Col::hex(0x8a5a06));
    } else {
      c.fill(star, Col::hex(0x2b3038, 0.9f));
      c.fill([&](float x, float y) { return sdf::ring(star(x, y), 2.5f); }, Col::hex(0x707a86));
    }
    out.save(c, on ? "star_on" : "star_off");
  }
  {
    // The frame an avatar picker shows round the chosen picture.
    Canvas c(96, 96);
    // The rectangle starts at 3 and the ring reaches 2.5 px outwards, so its outer edge stays half
    // a pixel inside the canvas.
    c.fill([](float x, float y) { return sdf::ring(sdf::rounded_rect(x, y, 3, 3, 90, 90, 18), 5); },
           Col::hex(0xffd34d));
    out.save(c, "pick_on");
  }
  for (int on = 0; on < 2; ++on) {
    // The sound and vibration switches: a pill with its knob at the side it is set to.
    Canvas c(112, 56);
    // A radius of half the height turns both ends into half circles.
    Dist body = rrect(3, 3, 106, 50, 25);
    c.fill(body, on ? Col::hex(0x2fbf5f) : Col::hex(0x5a6470));
    c.fill([&](float x, float y) { return sdf::ring(body(x, y) + 1, 2); },
           Col::hex(0x1b1f24, 0.6f));
    // The pill spans x 3..109 and the knob's radius is 20, so both positions leave 8 px between
    // the knob and the end of the pill.
    const float kx = on ? 81 : 31;
    c.shadow([=](float x, float y) { return sdf::circle(x, y, kx, 30, 20); }, Col{0, 0, 0, 0.4f},
             4);
    c.fill([=](float x, float y) { return sdf::circle(x, y, kx, 28, 20); }, Col::hex(0xfdfcf8));
    // The label goes on the side the knob has left free: at 34 when the knob is at 81, at 78 when
    // it is at 31.
    c.text(f.get(kSansBold, 16), on ? "ON" : "OFF", on ? 34 : 78, 28, Col::hex(0xffffff));
    out.save(c, on ? "SwitchOn" : "SwitchOff");
  }
  {
    // A soft golden burst behind a reward.
    Canvas c(256, 256);
    c.fill([](float x, float y) { return sdf::circle(x, y, 128, 128, 126); },
           [](float x, float y) {
             const float t = std::hypot(x - 128, y - 128) / 126;
             // The cosine of twelve times the angle peaks twelve times in a turn, which gives
             // twelve rays; the result is kept within 0..1.
             const float rays = 0.5f + 0.5f * std::cos(std::atan2(y - 128, x - 128) * 12);
             // Near the centre the alpha is about 0.7 on a ray and 0.35 between rays. Both fall to
             // zero at 126 px, so the disc's edge can't be seen.
             return Col::hex(0xffd34d, std::max(0.f, 1 - t) * (0.35f + 0.35f * rays));
           },
           0, 0, 256, 256);
    out.save(c, "reward_glow");
  }
}

void slider(Out& out) {
  {
    Canvas c(64, 20);
    c.fill(rrect(2, 3, 60, 14, 7), Col::hex(0x0b0f14, 0.8f));
    out.save(c, "slider_track");
  }
  {
    Canvas c(64, 20);
    // The same rectangle as the track, so the fill covers it exactly when the two pictures are
    // laid over each other.
    c.fill(
        rrect(2, 3, 60, 14, 7),
        [](float, float y) { return Col::hex(0xffe08a).mix(Col::hex(0xd39a24), y / 20); }, 0, 0, 64,
        20);
    out.save(c, "slider_fill");
  }
  {
    Canvas c(56, 56);
    // The shadow is 3 px lower and 1 px larger than the knob, so it shows mostly underneath.
    c.shadow([](float x, float y) { return sdf::circle(x, y, 28, 30, 22); }, Col{0, 0, 0, 0.5f}, 5);
    c.fill([](float x, float y) { return sdf::circle(x, y, 28, 27, 21); },
           [](float, float y) { return Col::hex(0xffffff).mix(Col::hex(0xc9ced6), y / 56); }, 0, 0,
           56, 56);
    c.fill([](float x, float y) { return sdf::ring(sdf::circle(x, y, 28, 27, 21), 2.5f); },
           Col::hex(0x8a5a06));
    c.fill([](float x, float y) { return sdf::circle(x, y, 28, 27, 7); }, Col::hex(0xd39a24));
    out.save(c, "slider_handle");
  }
}

// A casino chip seen from above: coloured disc, white edge inserts, inner ring.
void chip(Canvas& c, float cx, float cy, float r, Col base, Col insert) {
  // Everything but the final outline is a fraction of r, so one routine serves chips from radius
  // 28 to 52.
  c.fill([=](float x, float y) { return sdf::circle(x, y, cx, cy, r); }, base);
  for (int i = 0; i < 6; ++i) {
    // A short bar across the rim at angle a.
    const float a = static_cast<float>(M_PI) * i / 3;
    const float co = std::cos(a), s = std::sin(a);
    c.fill(
        [=](float x, float y) {
          const float dx = x - cx, dy = y - cy;
          // Turns the offset into the bar's own axes: along runs outwards at angle a, across runs
          // sideways.
          const float along = dx * co + dy * s, across = -dx * s + dy * co;
          // The bar runs from 0.72 r to r and is 0.26 r wide, for r = 44 about 32 to 44 px out and
          // 11 px across. The intersection with the disc trims its square outer corners to the
          // rim.
          return sdf::intersect(
              std::max(std::fabs(across) - r * 0.13f, std::fabs(along - r * 0.86f) - r * 0.14f),
              sdf::circle(x, y, cx, cy, r));
        },
        insert);
  }
  c.fill(
      [=](float x, float y) { return sdf::ring(sdf::circle(x, y, cx, cy, r * 0.64f), r * 0.05f); },
      insert.with_alpha(0.9f));
  c.fill([=](float x, float y) { return sdf::circle(x, y, cx, cy, r * 0.56f); },
         base.scaled(1.12f));
  // The dark rim is drawn last, so it runs unbroken over the outer ends of the inserts.
  c.fill([=](float x, float y) { return sdf::ring(sdf::circle(x, y, cx, cy, r), 1.5f); },
         base.scaled(0.55f));
}

void chips(Out& out, Fonts& f) {
  struct C {
    const char* name;
    unsigned base;
  };
  for (C k : {C{"chip_red", 0xc8202c}, C{"chip_green", 0x1f8a3c}, C{"chip_blue", 0x1f5fbf},
              C{"chip_black", 0x24262a}, C{"chip_gold", 0xd9a21f}}) {
    Canvas c(96, 96);
    chip(c, 48, 48, 44, Col::hex(k.base), Col::hex(0xf7f3ea));
    out.save(c, k.name);
  }
  {
    // A small stack for the pot: three chips seen at an angle, then one on top.
    Canvas c(96, 96);
    const Col cols[] = {Col::hex(0x1f5fbf), Col::hex(0x1f8a3c), Col::hex(0xc8202c)};
    // Drawn from the bottom up at cy 70, 58 and 46, so each chip hides part of the one below it.
    for (int i = 0; i < 3; ++i) {
      const float cy = 70 - i * 12;
      c.fill(
          [=](float x, float y) {
            // The darker side is the ellipse joined to a band 76 px wide that runs from cy to cy +
            // 10. The lighter top face is then laid over it 2 px higher.
            return sdf::unite(sdf::ellipse(x, y, 48, cy, 38, 14),
                              sdf::intersect(std::fabs(x - 48) - 38, std::fabs(y - (cy + 5)) - 5));
          },
          cols[i].scaled(0.7f));
      c.fill([=](float x, float y) { return sdf::ellipse(x, y, 48, cy - 2, 38, 14); }, cols[i]);
      c.fill([=](float x, float y) { return sdf::ring(sdf::ellipse(x, y, 48, cy - 2, 26, 9), 2); },
             Col::hex(0xf7f3ea, 0.85f));
    }
    out.save(c, "chip_stack");
  }
  struct M {
    const char* name;
    const char* text;
    unsigned base, ink;
  };
  for (M m : {M{"marker_sb", "SB", 0x1f5fbf, 0xffffff}, M{"marker_bb", "BB", 0xc8202c, 0xffffff},
              M{"marker_dealer", "D", 0xf7f3ea, 0x161616}}) {
    Canvas c(64, 64);
    c.shadow([](float x, float y) { return sdf::circle(x, y, 32, 34, 27); }, Col{0, 0, 0, 0.45f},
             4);
    // The dealer marker's base is the same cream as the usual inserts, so it gets dark ones to
    // keep them visible.
    chip(c, 32, 32, 28, Col::hex(m.base),
         m.base == 0xf7f3ea ? Col::hex(0x161616) : Col::hex(0xf7f3ea));
    // A plain disc in the exact base colour gives the letters an even ground in place of the
    // lightened centre drawn by chip.
    c.fill([](float x, float y) { return sdf::circle(x, y, 32, 32, 15); }, Col::hex(m.base));
    // text[1] is the terminating zero for the one-letter "D", which therefore gets the larger
    // size.
    c.text(f.get(kSansBold, m.text[1] ? 17 : 22), m.text, 32, 32, Col::hex(m.ink));
    out.save(c, m.name);
  }
}

void seat_parts(Out& out) {
  {
    Canvas c(128, 80);
    c.shadow(rrect(6, 8, 116, 66, 24), Col{0, 0, 0, 0.55f}, 8);
    Dist body = rrect(4, 4, 120, 68, 24);
    c.fill(
        body,
        [](float, float y) {
          // Both ends of the gradient have alpha 0.95, so the mix changes only the colour and the
          // plate is evenly translucent.
          return Col::hex(0x242b36, 0.95f).mix(Col::hex(0x10141b, 0.95f), y / 80);
        },
        0, 0, 128, 80);
    c.fill([&](float x, float y) { return sdf::ring(body(x, y) + 1.5f, 2.5f); },
           Col::hex(0xc99a2e));
    out.save(c, "seat_plate");
  }
  {
    Canvas c(64, 64);
    c.fill(rrect(0, 0, 64, 64, 22), Col::hex(0x05070a, 0.62f));
    out.save(c, "seat_mask");
  }
  {
    // The winner's halo: a white ring with a soft glow, tinted by the frame colour.
    Canvas c(128, 128);
    // The ring's outer radius is 57 and the glow fades out 4.5 px beyond it at 61.5, just inside
    // the canvas half-width of 64.
    c.shadow([](float x, float y) { return sdf::ring(sdf::circle(x, y, 64, 64, 54), 6); },
             Col{1, 1, 1, 0.7f}, 9);
    c.fill([](float x, float y) { return sdf::ring(sdf::circle(x, y, 64, 64, 54), 6); },
           Col{1, 1, 1, 1});
    out.save(c, "seat_glow");
  }
  {
    Canvas c(128, 128);
    c.fill([](float x, float y) { return sdf::ring(sdf::circle(x, y, 64, 64, 57), 9); },
           Col::hex(0x0b0f14, 0.85f));
    out.save(c, "timer_ring_bg");
  }
  {
    Canvas c(128, 128);
    // This ring covers radii 53 to 61 and its background 52.5 to 61.5, so half a pixel of dark
    // shows on each side. avatar_ring ends at 52 and fits inside both when the three are centred
    // together.
    c.fill([](float x, float y) { return sdf::ring(sdf::circle(x, y, 64, 64, 57), 8); },
           Col{1, 1, 1, 1});
    out.save(c, "timer_ring");
  }
  {
    Canvas c(128, 128);
    c.fill([](float x, float y) { return sdf::ring(sdf::circle(x, y, 64, 64, 50), 4); },
           Col::hex(0xc99a2e));
    out.save(c, "avatar_ring");
  }
  {
    // 120 x 168 is half the card pictures' 240 x 336, so a slot and a card have the same
    // proportions.
    Canvas c(120, 168);
    Dist body = rrect(2, 2, 116, 164, 12);
    c.fill(body, Col{1, 1, 1, 0.05f});
    c.fill([&](float x, float y) { return sdf::ring(body(x, y) + 1, 2); }, Col{1, 1, 1, 0.22f});
    out.save(c, "card_slot");
  }
}

// Avatars: a round badge with a head and shoulders, in eight colourings.
void avatars(Out& out) {
  struct A {
    unsigned bg, skin, hair, shirt;
    int hair_style;
  };
  // The position in this list becomes the number in the file name, so reordering the rows changes
  // which face each AvatarN shows. The loop below counts to 8 and must match the list's length.
  const A list[] = {
      {0x3b6ea5, 0xf1c7a1, 0x3a2516, 0xd94f3d, 0}, {0x8a4fb5, 0xd9a27a, 0x1b1b1b, 0xf2b632, 1},
      {0x2f9e6e, 0xf5d3b8, 0xc98b2b, 0x2b4c7e, 2}, {0xc2563c, 0x8d5a3b, 0x121212, 0x3fa7a0, 0},
      {0x4a5568, 0xf0c9a8, 0x8b3a1a, 0x6b46c1, 1}, {0xb8860b, 0xc68a62, 0x2a1a10, 0x2e8b57, 2},
      {0x1e7a8c, 0xfad9c1, 0xe8d27a, 0xb83245, 1}, {0x7a2e4a, 0xa86c4d, 0x2b2b2b, 0xe0e0e0, 0}};
  for (int i = 0; i < 8; ++i) {
    const A& a = list[i];
    Canvas c(256, 256);
    Dist disc = [](float x, float y) { return sdf::circle(x, y, 128, 128, 124); };
    c.fill(
        disc,
        [&](float x, float y) {
          // The light sits up and left of the centre, at (100, 80). The farthest point of the disc
          // is about 180 px from it, so the mix stops near 0.75, short of the darkest shade.
          return Col::hex(a.bg).scaled(1.15f).mix(Col::hex(a.bg).scaled(0.7f),
                                                  std::hypot(x - 100, y - 80) / 240);
        },
        0, 0, 256, 256);
    // Wraps a shape so that it can't leave the badge. Both functions are captured by value, since
    // the wrapper is used after this call has returned.
    auto clip = [disc](Dist d) {
      return [d, disc](float x, float y) { return sdf::intersect(d(x, y), disc(x, y)); };
    };
    // Shoulders, neck, head, hair.
    c.fill(clip([](float x, float y) { return sdf::ellipse(x, y, 128, 262, 98, 72); }),
           Col::hex(a.shirt));
    c.fill(clip([](float x, float y) { return sdf::rounded_rect(x, y, 110, 150, 36, 50, 12); }),
           Col::hex(a.skin).scaled(0.88f));
    // The head is painted over the neck and hides its top. It spans 82..174 by 64..172, well
    // inside the disc, so it needs no clipping.
    Dist head = [](float x, float y) { return sdf::ellipse(x, y, 128, 118, 46, 54); };
    c.fill(head, Col::hex(a.skin));
    if (a.hair_style == 0) {
      c.fill(
          [&](float x, float y) {
            // Keeps the part of the ellipse above a hairline that lies at y = 92 in the middle and
            // drops by 0.2 px for each pixel sideways, reaching y = 100 at 40 px out.
            return sdf::intersect(sdf::ellipse(x, y, 128, 104, 50, 48),
                                  y - 92 - 0.2f * std::fabs(x - 128));
          },
          Col::hex(a.hair));
    } else if (a.hair_style == 1) {
      c.fill(
          [&](float x, float y) {
            // A cap of hair that ends at y = 112.
            const float cap = sdf::intersect(sdf::ellipse(x, y, 128, 108, 54, 56), y - 112);
            // Negating the band test keeps what is more than 36 px from the middle, which leaves a
            // strand on each side.
            const float sides =
                sdf::intersect(sdf::ellipse(x, y, 128, 140, 58, 62), -(std::fabs(x - 128) - 36));
            // The strands are cut off at y = 190 and joined to the cap, then an oval is taken out
            // of the whole so that the face shows through.
            return sdf::subtract(sdf::unite(cap, sdf::intersect(sides, y - 190)),
                                 sdf::ellipse(x, y, 128, 128, 36, 40));
          },
          Col::hex(a.hair));
    } else {
      c.fill(
          [&](float x, float y) {
            // Short hair above y = 100 with a round bun of radius 16 on top.
            return sdf::unite(sdf::intersect(sdf::ellipse(x, y, 128, 100, 48, 40), y - 100),
                              sdf::circle(x, y, 128, 58, 16));
          },
          Col::hex(a.hair));
    }
    // Eyes and a smile.
    for (float ex : {110.f, 146.f})
      c.fill([=](float x, float y) { return sdf::circle(x, y, ex, 122, 5); }, Col::hex(0x1b1b1b));
    c.fill(
        [](float x, float y) {
          // The smile is the part of a thin circle below y = 140; the sign is flipped because
          // negative means kept.
          return sdf::intersect(sdf::ring(sdf::circle(x, y, 128, 128, 20), 4), -(y - 140));
        },
        Col::hex(0x7a2e2e));
    c.fill([&](float x, float y) { return sdf::ring(disc(x, y) + 2, 4); }, Col{1, 1, 1, 0.85f});
    out.save(c, "Avatar" + std::to_string(i));
  }
}

void table_background(Out& out, Fonts& f) {
  const int W = 1920, H = 1080;
  Canvas c(W, H);
  // A constant distance of -1 gives full coverage at each pixel, so the shading paints the whole
  // canvas with no edge.
  c.fill([](float, float) { return -1.f; },
         [&](float x, float y) {
           // Dividing by W and H makes the vignette an ellipse in the picture's proportions. It
           // reaches the darkest colour at 0.625 of a side from the centre, before the corners.
           const float t = std::hypot((x - W / 2.f) / W, (y - H * 0.45f) / H) * 1.6f;
           return Col::hex(0x2a1d15).mix(Col::hex(0x0a0706), std::min(1.f, t));
         },
         0, 0, W, H);
  // The table spans y 70..870, above the middle of the 1080 px picture, with more room left below
  // than above.
  const float cx = 960, cy = 470, rx = 880, ry = 400;
  c.shadow([&](float x, float y) { return sdf::ellipse(x, y, cx, cy + 18, rx + 18, ry + 18); },
           Col{0, 0, 0, 0.7f}, 30);
  // The rail: dark wood with a light edge.
  Dist rail = [&](float x, float y) { return sdf::ellipse(x, y, cx, cy, rx, ry); };
  c.fill(
      rail,
      [&](float x, float y) {
        const float t = (y - (cy - ry)) / (2 * ry);
        // The inner sine bends the streaks as y changes, so they look like grain and not straight
        // stripes; the brightness varies by at most 6%.
        const float grain = 0.06f * std::sin(x * 0.045f + std::sin(y * 0.02f) * 3);
        return Col::hex(0x6b3b1e).mix(Col::hex(0x2e170a), t).scaled(1 + grain);
      },
      0, 0, W, H);
  // sdf::ellipse scales by the shorter radius, so at the left and right ends a pixel counts as
  // 400/880 of a unit: this 3-unit line is about 6.6 px wide there and 3 px at the top and bottom.
  c.fill([&](float x, float y) { return sdf::ring(rail(x, y) + 3, 3); }, Col::hex(0xb07a45, 0.8f));
  // The felt, lit from above.
  const float frx = rx - 46, fry = ry - 46;
  Dist felt = [&](float x, float y) { return sdf::ellipse(x, y, cx, cy, frx, fry); };
  c.fill(
      felt,
      [&](float x, float y) {
        // Adding 60 puts the brightest point 60 px above the table's centre.
        const float t = std::hypot((x - cx) / frx, (y - cy + 60) / fry);
        const float noise = 0.025f * std::sin(x * 1.7f + y * 2.3f) * std::sin(x * 0.9f - y * 1.3f);
        // Squaring t keeps the bright middle wide: halfway out the mix is only a quarter of the
        // way to the dark green.
        return Col::hex(0x2f9a58).mix(Col::hex(0x0f4a2a), std::min(1.f, t * t)).scaled(1 + noise);
      },
      0, 0, W, H);
  c.fill([&](float x, float y) { return sdf::ring(felt(x, y) + 2, 4); }, Col::hex(0x0a2a18, 0.8f));
  c.fill([&](float x,
             float y) { return sdf::ring(sdf::ellipse(x, y, cx, cy, frx - 70, fry - 60), 2.5f); },
         Col{1, 1, 1, 0.13f});
  c.text(f.get(kSerifBold, 60), "TEXAS HOLD'EM", cx, cy + 190, Col{1, 1, 1, 0.09f});
  out.save(c, "table_bg");
}

// A suit drawn as shapes round (0, 0) with half-height 1 (rotatable, unlike a glyph).
float suit_shape(char suit, float x, float y) {
  // Two circles for the lobes and a triangle down to (0, 1); y grows downwards here as on the
  // canvas.
  auto heart = [](float x, float y) {
    return sdf::unite(
        sdf::unite(sdf::circle(x, y, -0.48f, -0.3f, 0.52f), sdf::circle(x, y, 0.48f, -0.3f, 0.52f)),
        sdf::polygon(x, y, {{-0.97f, -0.12f}, {0.97f, -0.12f}, {0, 1}}));
  };
  switch (suit) {
    case 'D':
      return sdf::polygon(x, y, {{0, -1}, {0.74f, 0}, {0, 1}, {-0.74f, 0}});
    case 'H':
      return heart(x, y);
    case 'S':
      // The spade is the heart turned upside down and shifted, with its tip at y = -0.88, plus a
      // stem that widens down to y = 1.
      return sdf::unite(heart(x, -y + 0.12f),
                        sdf::polygon(x, y, {{0, 0.4f}, {0.26f, 1}, {-0.26f, 1}}));
    // Clubs, and any other letter: three circles and a stem.
    default:
      return sdf::unite(
          sdf::unite(sdf::circle(x, y, 0, -0.52f, 0.42f), sdf::circle(x, y, -0.5f, 0.14f, 0.42f)),
          sdf::unite(sdf::circle(x, y, 0.5f, 0.14f, 0.42f),
                     sdf::polygon(x, y, {{0, -0.1f}, {0.3f, 1}, {-0.3f, 1}})));
  }
}

// The menu's emblem: three cards fanned from one corner, and a chip.
Canvas emblem() {
  Canvas c(560, 330);
  const float px = 280, py = 440;  // the fan's pivot, below the picture
  const char suits[] = {'S', 'H', 'D'};
  // Degrees, in drawing order: the spade leans left, the heart stands upright, and the diamond
  // leans right and ends up in front.
  const float angles[] = {-24, 0, 24};
  for (int i = 0; i < 3; ++i) {
    const float a = angles[i] * static_cast<float>(M_PI) / 180, co = std::cos(a), si = std::sin(a);
    // Into the card's own frame: the card stands on the pivot, 150 x 212.
    auto local = [=](float x, float y, float& lx, float& ly) {
      // Moves the pivot to the origin and turns the point back by the card's angle, so the shapes
      // below can be written for an upright card.
      const float dx = x - px, dy = y - py;
      lx = dx * co + dy * si;
      ly = -dx * si + dy * co;
    };
    Dist body = [=](float x, float y) {
      float lx, ly;
      local(x, y, lx, ly);
      // In its own frame a card spans -75..75 across and -400..-188 from the pivot, so the upright
      // one covers y 40..252 of the picture.
      return sdf::rounded_rect(lx, ly, -75, -400, 150, 212, 14);
    };
    // The offset is applied before the turn into the card's frame, so all three shadows fall 4 px
    // right and 6 px down whatever the card's angle.
    c.shadow([=](float x, float y) { return body(x - 4, y - 6); }, Col{0, 0, 0, 0.45f}, 10);
    c.fill(body, Col::hex(0xfbfaf5));
    c.fill([=](float x, float y) { return sdf::ring(body(x, y) + 1, 2); }, Col::hex(0x8c8c86));
    const Col ink = suits[i] == 'S' ? Col::hex(0x161616) : Col::hex(0xc40f2a);
    // A corner suit on every card, a large one on the front card.
    const bool front = i == 2;
    c.fill(
        [=](float x, float y) {
          float lx, ly;
          local(x, y, lx, ly);
          // suit_shape works in units of half a suit. The point is divided by 20 to reach that
          // scale and the result multiplied by 20 to get pixels again; without that the edge would
          // blur over about 20 px.
          const float corner = suit_shape(suits[i], (lx + 48) / 20, (ly + 368) / 20) * 20;
          // -294 is the middle of the card, since -400 + 212 / 2 = -294.
          return front ? sdf::unite(corner, suit_shape(suits[i], lx / 46, (ly + 294) / 46) * 46)
                       : corner;
        },
        ink);
  }
  // Drawn after the cards so that both chips lie over the fan, the blue one over the red.
  chip(c, 430, 268, 52, Col::hex(0xc8202c), Col::hex(0xf7f3ea));
  chip(c, 470, 292, 40, Col::hex(0x1f5fbf), Col::hex(0xf7f3ea));
  return c;
}

void menu_background(Out& out, Fonts& f) {
  const int W = 1920, H = 1080;
  Canvas c(W, H);
  c.fill([](float, float) { return -1.f; },
         [&](float x, float y) {
           const float t = std::hypot((x - W * 0.5f) / W, (y - H * 0.35f) / H) * 1.5f;
           return Col::hex(0x1f6b41).mix(Col::hex(0x071d12), std::min(1.f, t));
         },
         0, 0, W, H);
  // Faint suits scattered in rows.
  const char* suits[] = {"\u2660", "\u2665", "\u2666", "\u2663"};
  TTF_Font* big = f.get(kSans, 90);
  for (int row = 0; row < 7; ++row)
    for (int col = 0; col < 11; ++col) {
      // Odd rows move by 95, half the 190 px step, so the suits are staggered. The last column
      // starts at 1940, beyond the right edge, and blend drops the pixels outside.
      const float x = col * 190 + (row % 2) * 95 + 40, y = row * 170 + 60;
      // Adding the row to the index starts each row one suit later than the row above.
      c.text(big, suits[(row + col) % 4], x, y, Col{1, 1, 1, 0.035f});
    }
  out.save(c, "menu_bg");

  out.save(emblem(), "logo");
}

}  // namespace

// The groups share only out and the fonts, and a failed save in one doesn't stop the next.
// fonts.ok() is asked at the end, after the last text has been drawn.
bool make_sprites(Fonts& fonts, const std::string& dir) {
  Out out{dir};
  buttons(out);
  panels(out);
  toggles(out, fonts);
  slider(out);
  chips(out, fonts);
  seat_parts(out);
  avatars(out);
  table_background(out, fonts);
  menu_background(out, fonts);
  return out.ok && fonts.ok();
}

}  // namespace art
