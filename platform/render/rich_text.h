// Rich-text markup of labels split into styled runs: <b>, <i>, <size=N>,
// <color=#rrggbb> and the entities &amp; &lt; &gt;. Unknown tags are dropped
// as the label model's rich_text_plain drops them, so text escaped with
// rich_text_escape shows exactly as typed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/render/layout.h"

namespace platform::render {

struct TextRun {
  std::string text;  // may hold '\n'
  bool bold = false;
  bool italic = false;
  float size = 28;  // design pixels
  Rgba color;
  friend bool operator==(const TextRun&, const TextRun&) = default;
};

std::vector<TextRun> parse_rich_text(std::string_view markup, const FontSpec& base);

}  // namespace platform::render
