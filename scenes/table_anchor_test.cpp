#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "scenes/table_scene.h"

namespace scenes {
namespace {

double angle_of(platform::Vec3 p, int layout) {
  const double rx = 4 + layout, ry = std::max(3.0, 2 + layout / 2.0);
  double a = std::atan2(p.x / rx, -p.y / ry) * 180 / 3.14159265358979323846;
  return a < 0 ? a + 360 : a;
}

TEST(TableAnchors, EveryArrangementKeepsItsOwnSeatAtTheBottomAndNoTwoSeatsTogether) {
  for (int b = 1; b <= kLayouts; ++b)
    for (int j = 0; j < kTableIds; ++j) {
      EXPECT_NEAR(angle_of(anchor_position(b, j, j), b), 0, 1e-4) << b << " " << j;
      for (int i = 0; i < kTableIds; ++i)
        for (int o = i + 1; o < kTableIds; ++o) {
          double d = std::fabs(angle_of(anchor_position(b, j, i), b) -
                               angle_of(anchor_position(b, j, o), b));
          d = std::min(d, 360 - d);
          EXPECT_GE(d, 7) << "layout " << b << " arrangement " << j << " ids " << i << "," << o;
        }
    }
}

// Four players at a table of four use layout 2: they sit a quarter of the way
// round from each other, in table-id order, whoever is looking.
TEST(TableAnchors, TheSeatsALayoutIsMeantForSpreadEvenlyInTableIdOrder) {
  for (int b = 1; b <= kLayouts; ++b) {
    const int n = 2 * b;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        EXPECT_NEAR(angle_of(anchor_position(b, j, i), b), ((i - j + n) % n) * 360.0 / n, 1e-3)
            << "layout " << b << " arrangement " << j << " id " << i;
  }
}

}  // namespace
}  // namespace scenes
