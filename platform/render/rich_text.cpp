/*
 * Turns a marked-up string into runs of equally styled text in one pass from left to right. Plain
 * characters and decoded entities collect in a buffer; a complete tag first flushes that buffer
 * under the style in force, then may push or pop a style on a stack. Neighbouring runs with the
 * same style are joined, so a tag without effect does not split the text.
 */
#include "platform/render/rich_text.h"

#include <charconv>

#include "platform/widgets.h"

namespace platform::render {

namespace {

struct State {
  bool bold, italic;
  float size;
  Rgba color;
};

bool starts_with(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// Named colours the markup may use besides "#rrggbb".
std::optional<Rgba> tag_color(std::string_view v) {
  // A value that opens with a quote loses its first and last characters; a lone quote becomes an
  // empty view instead of wrapping the length below zero.
  if (!v.empty() && (v.front() == '"' || v.front() == '\''))
    v = v.substr(1, v.size() >= 2 ? v.size() - 2 : 0);
  if (auto c = parse_color(v)) return c;
  static const std::pair<std::string_view, Rgba> named[] = {
      {"white", {255, 255, 255, 255}}, {"black", {0, 0, 0, 255}},
      {"red", {255, 0, 0, 255}},       {"green", {0, 255, 0, 255}},
      {"blue", {0, 0, 255, 255}},      {"yellow", {255, 235, 4, 255}},
      {"orange", {255, 165, 0, 255}},  {"grey", {128, 128, 128, 255}}};
  for (auto& [n, c] : named)
    if (n == v) return c;
  return std::nullopt;
}

}  // namespace

std::vector<TextRun> parse_rich_text(std::string_view m, const FontSpec& base) {
  std::vector<TextRun> runs;
  std::vector<State> stack{{base.bold, false, base.size, base.color}};
  std::string cur;
  auto flush = [&] {
    if (cur.empty()) return;
    const State& s = stack.back();
    if (!runs.empty() && runs.back().bold == s.bold && runs.back().italic == s.italic &&
        runs.back().size == s.size && runs.back().color == s.color) {
      runs.back().text += cur;
    } else {
      runs.push_back({cur, s.bold, s.italic, s.size, s.color});
    }
    cur.clear();
  };
  // The base style at the bottom is never popped, so stack.back() stays valid after surplus
  // closing tags.
  auto pop = [&] {
    if (stack.size() > 1) stack.pop_back();
  };
  for (size_t i = 0; i < m.size(); ++i) {
    const char c = m[i];
    if (c == '&') {
      char ch;
      const size_t n = rich_text_entity(m.substr(i), ch);
      cur += n ? ch : c;
      // The loop's own ++i takes the last step: with n at 5, i moves 4 here and 1 there.
      if (n) i += n - 1;
      continue;
    }
    if (c != '<') {
      cur += c;
      continue;
    }
    const size_t close = m.find('>', i);
    // A '<' that is never closed is ordinary text, and so is all that follows it, entities
    // included.
    if (close == std::string_view::npos) {
      cur += m.substr(i);
      break;
    }
    const std::string_view tag = m.substr(i + 1, close - i - 1);
    i = close;
    flush();
    State next = stack.back();
    if (tag == "b") {
      next.bold = true;
      stack.push_back(next);
    } else if (tag == "i") {
      next.italic = true;
      stack.push_back(next);
    } else if (starts_with(tag, "size=")) {
      float v = 0;
      const std::string_view num = tag.substr(5);
      auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
      // A size that is unreadable or out of range keeps the current one, but the entry is still
      // pushed so that the closing tag has something to pop.
      if (ec == std::errc() && v > 0 && v < 1000) next.size = v;
      stack.push_back(next);
    } else if (starts_with(tag, "color=")) {
      if (auto col = tag_color(tag.substr(6))) next.color = *col;
      stack.push_back(next);
    } else if (tag == "/b" || tag == "/i" || tag == "/size" || tag == "/color") {
      pop();
    }
    // Any other tag shows nothing, as in the label model.
  }
  flush();
  return runs;
}

}  // namespace platform::render
