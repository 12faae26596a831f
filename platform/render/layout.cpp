/*
 * Turns layout JSON into Layout objects and answers which Style belongs to an object path.
 * Layout::parse first expands the named styles into each node's own keys, then read_style turns
 * the merged JSON into a Style, with Reader checking types and throwing LayoutError that names the
 * source and the place. Node paths go into a trie whose nodes point by index into entries_. A
 * lookup walks that trie one object name at a time with a Cursor, following exact names and "*"
 * side by side, and style_at picks the winner at the end. LayoutSet keeps one parsed Layout per
 * scene name.
 */
#include "platform/render/layout.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace platform::render {

using nlohmann::json;

// Rectangles that don't overlap give a width or height of 0, never a negative one: x 0..10 against
// x 20..25 gives x0 = 20, x1 = 10 and so w = 0. The position is still the larger of the two
// corners.
RectF RectF::intersect(const RectF& o) const {
  const float x0 = std::max(x, o.x), y0 = std::max(y, o.y);
  const float x1 = std::min(x + w, o.x + o.w), y1 = std::min(y + h, o.y + o.h);
  return {x0, y0, std::max(0.f, x1 - x0), std::max(0.f, y1 - y0)};
}

// Each edge is a fraction of the parent (amin, amax) plus an offset in design units (omin, omax).
// With a parent 200 wide at x = 0, amin 0, amax 1, omin 5 and omax -5 give x0 = 5, x1 = 195 and a
// width of 190. The size isn't clamped, so offsets larger than the parent make it negative.
RectF Placement::resolve(const RectF& p) const {
  const float x0 = p.x + p.w * amin[0] + omin[0];
  const float y0 = p.y + p.h * amin[1] + omin[1];
  const float x1 = p.x + p.w * amax[0] + omax[0];
  const float y1 = p.y + p.h * amax[1] + omax[1];
  return {x0, y0, x1 - x0, y1 - y0};
}

// Accepts "#rrggbb" and "#rrggbbaa" in either case, and gives nullopt for anything else. Without
// the last pair the colour is opaque: "#ff8000" becomes 255, 128, 0, 255.
std::optional<Rgba> parse_color(std::string_view t) {
  if (t.size() != 7 && t.size() != 9) return std::nullopt;
  if (t[0] != '#') return std::nullopt;
  // Reads two hex digits from position i, or gives -1 if one of them isn't a digit. "80" is 8 * 16
  // + 0 = 128. It does no bounds check of its own and relies on the length test above.
  auto hex = [&](size_t i) -> int {
    int v = 0;
    for (size_t k = i; k < i + 2; ++k) {
      // The cast to unsigned char matters because tolower is undefined for negative values, which
      // bytes above 127 can be where char is signed.
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(t[k])));
      if (c >= '0' && c <= '9')
        v = v * 16 + (c - '0');
      else if (c >= 'a' && c <= 'f')
        v = v * 16 + (c - 'a' + 10);
      else
        return -1;
    }
    return v;
  };
  // The pair at 7 is read only from a nine-character text; in the short form that position is past
  // the end.
  int parts[4] = {hex(1), hex(3), hex(5), t.size() == 9 ? hex(7) : 255};
  for (int v : parts)
    if (v < 0) return std::nullopt;
  return Rgba{static_cast<uint8_t>(parts[0]), static_cast<uint8_t>(parts[1]),
              static_cast<uint8_t>(parts[2]), static_cast<uint8_t>(parts[3])};
}

namespace {

// Reads one layout file; every fault names the file and where in it.
class Reader {
 public:
  explicit Reader(std::string source) : source_(std::move(source)) {}

  // Marked noreturn so that functions such as align can end in a fail() without returning a value.
  [[noreturn]] void fail(const std::string& where, const std::string& what) const {
    throw LayoutError(source_ + ": " + where + ": " + what);
  }

  // Demands exactly n numbers, and out must have room for them. Callers test for the key first, so
  // an absent key leaves the defaults in out.
  void floats(const json& v, const std::string& where, float* out, size_t n) const {
    if (!v.is_array() || v.size() != n) fail(where, "expected " + std::to_string(n) + " numbers");
    for (size_t i = 0; i < n; ++i) {
      if (!v[i].is_number()) fail(where, "expected " + std::to_string(n) + " numbers");
      out[i] = v[i].get<float>();
    }
  }
  float number(const json& v, const std::string& where) const {
    if (!v.is_number()) fail(where, "expected a number");
    return v.get<float>();
  }
  bool boolean(const json& v, const std::string& where) const {
    if (!v.is_boolean()) fail(where, "expected true or false");
    return v.get<bool>();
  }
  std::string text(const json& v, const std::string& where) const {
    if (!v.is_string()) fail(where, "expected a text");
    return v.get<std::string>();
  }
  Rgba color(const json& v, const std::string& where) const {
    auto c = v.is_string() ? parse_color(v.get<std::string>()) : std::nullopt;
    if (!c) fail(where, "expected a colour \"#rrggbb\" or \"#rrggbbaa\"");
    return *c;
  }
  // A plain name takes the slice handed in by the caller, if there is one. The object form ignores
  // that slice and uses only its own, so one sprite can differ from its neighbours. The object
  // form also insists on a name, while the plain form accepts an empty text.
  SpriteRef sprite(const json& v, const std::string& where, const float* slice) const {
    SpriteRef s;
    if (v.is_string()) {
      s.name = v.get<std::string>();
      if (slice) std::copy(slice, slice + 4, s.slice);
      return s;
    }
    if (!v.is_object()) fail(where, "expected a sprite name or {\"name\", \"slice\"}");
    for (auto& [k, x] : v.items()) {
      if (k == "name")
        s.name = text(x, where + ".name");
      else if (k == "slice")
        floats(x, where + ".slice", s.slice, 4);
      else
        fail(where, "unknown key \"" + k + "\"");
    }
    if (s.name.empty()) fail(where, "a sprite needs a name");
    return s;
  }
  // Horizontal and vertical words share the same three values; the caller decides which axis the
  // result is stored for.
  Align align(const json& v, const std::string& where) const {
    const std::string a = text(v, where);
    if (a == "left" || a == "top") return Align::start;
    if (a == "center" || a == "middle") return Align::center;
    if (a == "right" || a == "bottom") return Align::end;
    fail(where, "expected left, center or right (top, middle or bottom)");
  }
  // Writes only the keys that are given, so whatever f held before stays. Decorations depend on
  // this to inherit their node's font.
  void font(const json& v, const std::string& where, FontSpec& f) const {
    if (!v.is_object()) fail(where, "expected an object");
    for (auto& [k, x] : v.items()) {
      const std::string w = where + "." + k;
      if (k == "size")
        f.size = number(x, w);
      else if (k == "bold")
        f.bold = boolean(x, w);
      else if (k == "color")
        f.color = color(x, w);
      else if (k == "align")
        f.h = align(x, w);
      else if (k == "valign")
        f.v = align(x, w);
      else if (k == "wrap")
        f.wrap = boolean(x, w);
      else if (k == "fit")
        f.fit = boolean(x, w);
      else if (k == "shadow")
        f.shadow = boolean(x, w);
      else
        fail(where, "unknown key \"" + k + "\"");
    }
  }
  // rect / anchors + margins / anchor + pos + size + pivot; returns whether any was given.
  bool placement(const json& v, const std::string& where, Placement& p, bool* point, float* anchor,
                 float* pos, float* size, float* pivot) const {
    // Works on the merged keys of a node and its styles, so a rect inherited from a style also
    // counts as given here.
    bool placed = false;
    if (v.contains("rect")) {
      float r[4];
      floats(v["rect"], where + ".rect", r, 4);
      // A rect hangs from the parent's top left corner, with both anchors at 0 and its far edges
      // as offsets: [10, 20, 100, 50] stores (10, 20) and (110, 70), which resolve() turns back
      // into a size of 100 by 50.
      p = Placement{{0, 0}, {0, 0}, {r[0], r[1]}, {r[0] + r[2], r[1] + r[3]}};
      placed = true;
    }
    if (v.contains("anchors")) {
      float a[4] = {0, 0, 1, 1}, m[4] = {0, 0, 0, 0};
      floats(v["anchors"], where + ".anchors", a, 4);
      if (v.contains("margins")) floats(v["margins"], where + ".margins", m, 4);
      // Margins count inwards on all four sides. The right and bottom ones are negated because
      // resolve() adds its offsets to the edge.
      p = Placement{{a[0], a[1]}, {a[2], a[3]}, {m[0], m[1]}, {-m[2], -m[3]}};
      placed = true;
    } else if (v.contains("margins")) {
      float m[4];
      floats(v["margins"], where + ".margins", m, 4);
      // Margins alone stretch over the whole parent, as if the anchors were [0, 0, 1, 1].
      p = Placement{{0, 0}, {1, 1}, {m[0], m[1]}, {-m[2], -m[3]}};
      placed = true;
    }
    // The point form leaves p alone and fills the separate anchor, pos, size and pivot values,
    // with *point telling the two forms apart. A pivot by itself places nothing.
    if (v.contains("size") || v.contains("pos") || v.contains("anchor")) {
      // Since styles are merged beforehand, a node that wants a size while its style gives a rect
      // must first remove the rect by setting it to null.
      if (v.contains("rect") || v.contains("anchors"))
        fail(where, "give either rect, anchors or anchor/pos/size");
      if (v.contains("anchor")) floats(v["anchor"], where + ".anchor", anchor, 2);
      if (v.contains("pos")) floats(v["pos"], where + ".pos", pos, 2);
      if (v.contains("size")) floats(v["size"], where + ".size", size, 2);
      if (v.contains("pivot")) floats(v["pivot"], where + ".pivot", pivot, 2);
      if (point) *point = true;
      placed = true;
    }
    return placed;
  }

  const std::string& source() const { return source_; }

 private:
  std::string source_;
};

// The keys read_style accepts. A new key has to be added here as well as read below, or files
// using it are refused as unknown. "style" itself is already resolved and erased by expand().
const std::set<std::string, std::less<>> kStyleKeys = {
    "style",  "skip",    "box",     "rect",     "anchors", "margins",        "anchor",
    "pos",    "size",    "pivot",   "rotate",   "sprite",  "background",     "slice",
    "color",  "tint",    "solid",   "alpha",    "fill",    "hide_empty",     "visible_with",
    "font",   "decor",   "clips",   "caption",  "button",  "disabled_alpha", "toggle",
    "slider", "input",   "padding", "dropdown", "submit",  "arrange",        "spacing",
    "cell",   "columns", "inner",   "scroll",   "world",   "enter",          "back",
    "modal"};

// Expects an object that expand() has already merged. Keys that are absent leave the defaults of
// Style in place, and where names the spot for error messages.
Style read_style(const Reader& r, const json& v, const std::string& where) {
  Style s;
  if (!v.is_object()) r.fail(where, "expected an object");
  for (auto& [k, x] : v.items())
    if (!kStyleKeys.count(k)) r.fail(where, "unknown key \"" + k + "\"");
  s.placed = r.placement(v, where, s.place, &s.point, s.anchor, s.pos, s.size, s.pivot);
  float slice[4] = {0, 0, 0, 0};
  // Stays null without a "slice" key. When set, it applies to all the sprites of this node given
  // as plain names, including those in the button, toggle, slider, input and dropdown groups, but
  // not to decorations.
  const float* sl = nullptr;
  if (v.contains("slice")) {
    r.floats(v["slice"], where + ".slice", slice, 4);
    sl = slice;
  }
  auto sprite = [&](const json& obj, const char* key, SpriteRef& out, const std::string& w) {
    if (obj.contains(key)) out = r.sprite(obj[key], w + "." + key, sl);
  };
  if (v.contains("rotate")) s.rotate = r.number(v["rotate"], where + ".rotate");
  if (v.contains("skip")) s.skip = r.boolean(v["skip"], where + ".skip");
  if (v.contains("box")) {
    r.floats(v["box"], where + ".box", s.box, 4);
    s.has_box = true;
  }
  sprite(v, "sprite", s.sprite, where);
  sprite(v, "background", s.background, where);
  if (v.contains("color")) s.color = r.color(v["color"], where + ".color");
  if (v.contains("tint")) s.tint = r.boolean(v["tint"], where + ".tint");
  if (v.contains("solid")) s.solid = r.boolean(v["solid"], where + ".solid");
  if (v.contains("alpha")) s.alpha = r.number(v["alpha"], where + ".alpha");
  if (v.contains("fill")) {
    const std::string f = r.text(v["fill"], where + ".fill");
    if (f == "horizontal")
      s.fill = FillMethod::horizontal;
    else if (f == "vertical")
      s.fill = FillMethod::vertical;
    else if (f == "radial")
      s.fill = FillMethod::radial;
    else if (f != "none")
      r.fail(where + ".fill", "expected none, horizontal, vertical or radial");
  }
  if (v.contains("hide_empty")) s.hide_empty = r.boolean(v["hide_empty"], where + ".hide_empty");
  if (v.contains("visible_with"))
    s.visible_with = r.text(v["visible_with"], where + ".visible_with");
  if (v.contains("font")) r.font(v["font"], where + ".font", s.font);
  if (v.contains("decor")) {
    if (!v["decor"].is_array()) r.fail(where + ".decor", "expected a list");
    int i = 0;
    for (auto& d : v["decor"]) {
      const std::string w = where + ".decor[" + std::to_string(i++) + "]";
      if (!d.is_object()) r.fail(w, "expected an object");
      Decor dec;
      // Decorations start from the node's font, which is why "font" is read before "decor". With a
      // node font of size 30, a decoration giving only "bold" keeps the size 30.
      dec.font = s.font;
      for (auto& [k, x] : d.items())
        if (k != "sprite" && k != "text" && k != "font" && k != "color" && k != "rect" &&
            k != "anchors" && k != "margins" && k != "slice")
          r.fail(w, "unknown key \"" + k + "\"");
      // A decoration's slice starts at zero and is always passed on, so the node's own slice isn't
      // inherited.
      float dsl[4] = {0, 0, 0, 0};
      if (d.contains("slice")) r.floats(d["slice"], w + ".slice", dsl, 4);
      if (d.contains("sprite")) dec.sprite = r.sprite(d["sprite"], w + ".sprite", dsl);
      if (d.contains("text")) dec.text = r.text(d["text"], w + ".text");
      if (d.contains("font")) r.font(d["font"], w + ".font", dec.font);
      if (d.contains("color")) dec.color = r.color(d["color"], w + ".color");
      // The null pointers are never written through, because the key check above refuses "anchor",
      // "pos", "size" and "pivot" in a decoration. Allowing one of those keys there means passing
      // real storage here.
      r.placement(d, w, dec.place, nullptr, nullptr, nullptr, nullptr, nullptr);
      if (dec.sprite.empty() && dec.text.empty())
        r.fail(w, "a decoration needs a sprite or a text");
      s.decor.push_back(std::move(dec));
    }
  }
  if (v.contains("clips")) {
    if (!v["clips"].is_object()) r.fail(where + ".clips", "expected an object");
    for (auto& [k, x] : v["clips"].items()) {
      const std::string kind = r.text(x, where + ".clips." + k);
      ClipLook look;
      if (kind == "deal")
        look.kind = ClipLook::Kind::deal;
      else if (kind == "flip")
        look.kind = ClipLook::Kind::flip;
      else if (kind == "fold")
        look.kind = ClipLook::Kind::fold;
      else if (kind != "none")
        r.fail(where + ".clips." + k, "expected deal, flip, fold or none");
      // "none" stores an entry too, with the default kind of ClipLook, so the clip's name is
      // present in the map either way.
      s.clips[k] = look;
    }
  }
  if (v.contains("caption")) s.caption = r.text(v["caption"], where + ".caption");
  // Returns the nested object under key after refusing unknown keys in it, or null when the key is
  // absent. The pointer refers into v and must not outlive it.
  auto group = [&](const char* key, const std::set<std::string>& allowed) -> const json* {
    if (!v.contains(key)) return nullptr;
    const json& g = v[key];
    const std::string w = where + "." + key;
    if (!g.is_object()) r.fail(w, "expected an object");
    for (auto& [k, x] : g.items())
      if (!allowed.count(k)) r.fail(w, "unknown key \"" + k + "\"");
    return &g;
  };
  if (const json* b = group("button", {"normal", "hover", "pressed", "disabled"})) {
    const std::string w = where + ".button";
    sprite(*b, "normal", s.normal, w);
    sprite(*b, "hover", s.hover, w);
    sprite(*b, "pressed", s.pressed, w);
    sprite(*b, "disabled", s.disabled, w);
  }
  if (v.contains("disabled_alpha"))
    s.disabled_alpha = r.number(v["disabled_alpha"], where + ".disabled_alpha");
  if (const json* t = group("toggle", {"on", "off", "overlay", "box"})) {
    sprite(*t, "on", s.on, where + ".toggle");
    sprite(*t, "off", s.off, where + ".toggle");
    if (t->contains("overlay"))
      s.toggle_overlay = r.boolean((*t)["overlay"], where + ".toggle.overlay");
    if (t->contains("box")) {
      // Shares its storage with the top-level "box" and is read later, so the toggle's box wins
      // when both are given.
      r.floats((*t)["box"], where + ".toggle.box", s.box, 4);
      s.has_box = true;
    }
  }
  if (const json* t = group("slider", {"track", "fill", "handle", "handle_size", "step"})) {
    const std::string w = where + ".slider";
    sprite(*t, "track", s.track, w);
    sprite(*t, "fill", s.track_fill, w);
    sprite(*t, "handle", s.handle, w);
    if (t->contains("handle_size"))
      r.floats((*t)["handle_size"], w + ".handle_size", s.handle_size, 2);
    if (t->contains("step")) s.step = r.number((*t)["step"], w + ".step");
  }
  if (const json* t = group("input", {"focused", "placeholder", "placeholder_color"})) {
    const std::string w = where + ".input";
    sprite(*t, "focused", s.focused, w);
    if (t->contains("placeholder")) s.placeholder = r.text((*t)["placeholder"], w + ".placeholder");
    if (t->contains("placeholder_color"))
      s.placeholder_color = r.color((*t)["placeholder_color"], w + ".placeholder_color");
  }
  if (v.contains("padding")) r.floats(v["padding"], where + ".padding", s.padding, 4);
  if (const json* t = group("dropdown", {"list", "item_hover", "item_height"})) {
    const std::string w = where + ".dropdown";
    sprite(*t, "list", s.list, w);
    sprite(*t, "item_hover", s.item_hover, w);
    if (t->contains("item_height"))
      s.item_height = r.number((*t)["item_height"], w + ".item_height");
  }
  if (v.contains("submit")) s.submit = r.text(v["submit"], where + ".submit");
  if (v.contains("arrange")) {
    const std::string a = r.text(v["arrange"], where + ".arrange");
    if (a == "column")
      s.arrange = Style::Arrange::column;
    else if (a == "row")
      s.arrange = Style::Arrange::row;
    else if (a == "grid")
      s.arrange = Style::Arrange::grid;
    else if (a != "none")
      r.fail(where + ".arrange", "expected column, row, grid or none");
  }
  if (v.contains("spacing")) s.spacing = r.number(v["spacing"], where + ".spacing");
  if (v.contains("cell")) r.floats(v["cell"], where + ".cell", s.cell, 2);
  if (v.contains("columns")) {
    // The fraction is cut before the check: 2.5 becomes 2 columns, while 0.5 becomes 0 and is
    // refused.
    s.columns = static_cast<int>(r.number(v["columns"], where + ".columns"));
    if (s.columns < 1) r.fail(where + ".columns", "expected at least 1");
  }
  if (v.contains("inner")) r.floats(v["inner"], where + ".inner", s.inner, 4);
  if (v.contains("scroll")) s.scroll = r.boolean(v["scroll"], where + ".scroll");
  if (v.contains("modal")) s.modal = r.boolean(v["modal"], where + ".modal");
  if (const json* t = group("world", {"origin", "unit"})) {
    // The presence of the group is enough, so an empty "world" object switches this on with the
    // default origin and unit.
    s.world = true;
    if (t->contains("origin")) r.floats((*t)["origin"], where + ".world.origin", s.origin, 2);
    if (t->contains("unit")) r.floats((*t)["unit"], where + ".world.unit", s.unit, 2);
  }
  if (v.contains("enter")) s.enter = r.text(v["enter"], where + ".enter");
  if (v.contains("back")) s.back = r.text(v["back"], where + ".back");
  return s;
}

// A node's own keys over its styles' (each style may name styles of its own).
json expand(const Reader& r, const json& styles, const json& v, const std::string& where,
            int depth) {
  // Stops styles that name each other in a circle, which would otherwise recurse without end. The
  // node itself is depth 0, so a chain of up to 16 styles below it is accepted.
  if (depth > 16) r.fail(where, "styles nest too deep (a cycle?)");
  if (!v.is_object()) r.fail(where, "expected an object");
  json out = json::object();
  if (v.contains("style")) {
    std::vector<std::string> names;
    if (v["style"].is_string())
      names.push_back(v["style"].get<std::string>());
    else if (v["style"].is_array())
      for (auto& n : v["style"]) names.push_back(r.text(n, where + ".style"));
    else
      r.fail(where + ".style", "expected a style name or a list of them");
    // Styles are merged in the order listed, so a later one overrides an earlier one where both
    // give the same key.
    for (auto& n : names) {
      if (!styles.is_object() || !styles.contains(n))
        r.fail(where + ".style", "no style named \"" + n + "\"");
      // merge_patch merges objects key by key, replaces arrays whole and removes a key whose new
      // value is null. A style's font of size 20 and bold, under a node's font of size 30, ends as
      // size 30 and bold; a node's "decor" list replaces the style's list.
      out.merge_patch(expand(r, styles, styles[n], "styles." + n, depth + 1));
    }
  }
  // Merged last so that the node's own keys win. Dropping "style" keeps the names just resolved
  // out of the result.
  json own = v;
  own.erase("style");
  out.merge_patch(own);
  return out;
}

// Adds the names of the sprites a style refers to. A new SpriteRef field in Style must be listed
// here too, or sprite_names() won't report it.
void collect_sprites(const Style& s, std::set<std::string>& out) {
  for (const SpriteRef* r :
       {&s.sprite, &s.background, &s.normal, &s.hover, &s.pressed, &s.disabled, &s.on, &s.off,
        &s.track, &s.track_fill, &s.handle, &s.focused, &s.list, &s.item_hover})
    if (!r->empty()) out.insert(r->name);
  for (auto& d : s.decor)
    if (!d.sprite.empty()) out.insert(d.sprite.name);
}

}  // namespace

// Builds the layout section by section and throws LayoutError at the first fault found, so a
// caller never gets a half-read layout. Unknown top-level keys are refused to catch misspellings.
Layout Layout::parse(std::string_view text, const std::string& source) {
  Reader r(source);
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::parse_error& e) {
    // Translated so that a syntax error reaches callers as the same exception type as a fault in
    // the content.
    throw LayoutError(source + ": not valid JSON: " + e.what());
  }
  if (!doc.is_object()) r.fail("top level", "expected an object");
  static const std::set<std::string> top = {"design",      "background", "clear",
                                            "deal_origin", "styles",     "nodes",
                                            "keys",        "close",      "default"};
  for (auto& [k, v] : doc.items())
    if (!top.count(k)) r.fail("top level", "unknown key \"" + k + "\"");

  Layout l;
  // Node 0 is the root of the trie. It must exist before any add_path() or root() cursor, as both
  // start from index 0.
  l.trie_.push_back({});
  if (doc.contains("design")) {
    r.floats(doc["design"], "design", l.design_, 2);
    if (l.design_[0] <= 0 || l.design_[1] <= 0) r.fail("design", "expected a positive size");
  }
  if (doc.contains("background"))
    l.background_ = r.sprite(doc["background"], "background", nullptr);
  if (doc.contains("clear")) l.clear_ = r.color(doc["clear"], "clear");
  if (doc.contains("deal_origin")) r.floats(doc["deal_origin"], "deal_origin", l.deal_origin_, 2);
  const json styles = doc.value("styles", json::object());
  if (!styles.is_object()) r.fail("styles", "expected an object");
  // The result is thrown away: this pass only checks each style, so that a fault is reported even
  // in a style no node uses.
  for (auto& [name, v] : styles.items())
    read_style(r, expand(r, styles, v, "styles." + name, 0), "styles." + name);
  if (doc.contains("default"))
    l.default_ = read_style(r, expand(r, styles, doc["default"], "default", 0), "default");

  if (doc.contains("nodes")) {
    if (!doc["nodes"].is_object()) r.fail("nodes", "expected an object keyed by object path");
    for (auto& [path, v] : doc["nodes"].items()) {
      const std::string where = "nodes.\"" + path + "\"";
      if (path.empty() || path.front() == '/' || path.back() == '/' ||
          path.find("//") != std::string::npos)
        r.fail(where, "a path is object names joined by '/'");
      const int t = l.add_path(path);
      if (l.trie_[t].entry >= 0) r.fail(where, "the path is given twice");
      // The index the next push_back will fill. entries_ and entry_paths_ grow together, so one
      // index fits both. The JSON library iterates objects in sorted key order, which makes entry
      // numbers follow the sorted paths, not their order in the file; style_at() breaks ties by
      // them.
      l.trie_[t].entry = static_cast<int>(l.entries_.size());
      l.entries_.push_back(read_style(r, expand(r, styles, v, where, 0), where));
      l.entry_paths_.push_back(path);
    }
  }
  if (doc.contains("keys")) {
    if (!doc["keys"].is_object()) r.fail("keys", "expected an object keyed by key name");
    for (auto& [key, v] : doc["keys"].items()) {
      const std::string w = "keys." + key;
      KeyAction a;
      a.key = key;
      // A plain list is shorthand for an object with just "click". Both forms end up in this
      // pointer, which refers into doc.
      const json* clicks = nullptr;
      if (v.is_array()) {
        clicks = &v;
      } else if (v.is_object()) {
        for (auto& [k, x] : v.items())
          if (k != "click" && k != "slider" && k != "nudge" && k != "steps")
            r.fail(w, "unknown key \"" + k + "\"");
        if (v.contains("click")) clicks = &v["click"];
        if (v.contains("slider")) a.slider = r.text(v["slider"], w + ".slider");
        if (v.contains("nudge")) a.nudge = r.number(v["nudge"], w + ".nudge");
        if (v.contains("steps")) {
          const float n = r.number(v["steps"], w + ".steps");
          a.steps = static_cast<int>(n);
          // Comparing the converted value with the original finds fractions: 2.5 becomes 2, which
          // differs, and is refused.
          if (a.steps != n) r.fail(w + ".steps", "expected a whole number");
          if (v.contains("nudge")) r.fail(w, "either nudge or steps, not both");
        }
      } else {
        r.fail(w,
               "expected a list of button paths or {\"click\", \"slider\", \"nudge\", "
               "\"steps\"}");
      }
      if (clicks) {
        if (!clicks->is_array()) r.fail(w + ".click", "expected a list of button paths");
        for (auto& c : *clicks) a.click.push_back(r.text(c, w + ".click"));
      }
      l.keys_.push_back(std::move(a));
    }
  }
  if (doc.contains("close")) {
    const json& c = doc["close"];
    if (!c.is_object() || !c.contains("object") || !c.contains("method"))
      r.fail("close", "expected {\"object\": path, \"method\": name}");
    l.close_ =
        CloseAction{r.text(c["object"], "close.object"), r.text(c["method"], "close.method")};
  }
  return l;
}

// The path doubles as the source name in error messages.
Layout Layout::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw LayoutError(path + ": cannot be read");
  std::stringstream ss;
  ss << in.rdbuf();
  return parse(ss.str(), path);
}

int Layout::add_path(std::string_view path) {
  int node = 0;
  int wildcards = 0;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(start, end - start);
    int next;
    if (seg == "*") {
      ++wildcards;
      next = trie_[node].star;
      if (next < 0) {
        next = static_cast<int>(trie_.size());
        trie_.push_back({});
        // trie_[node] is looked up again after the push_back, which may move the whole vector; a
        // reference taken before it would dangle.
        trie_[node].star = next;
      }
    } else {
      auto it = trie_[node].next.find(seg);
      if (it == trie_[node].next.end()) {
        next = static_cast<int>(trie_.size());
        trie_.push_back({});
        trie_[node].next.emplace(std::string(seg), next);
      } else {
        next = it->second;
      }
    }
    // The count depends only on the path down to this node, so passing through an existing node
    // writes the value it already has.
    trie_[next].wildcards = wildcards;
    node = next;
    start = end + 1;
  }
  return node;
}

// A cursor holds the trie nodes that match the path walked so far; at the root that is node 0
// alone.
Layout::Cursor Layout::root() const {
  return Cursor{{0}};
}

Layout::Cursor Layout::child(const Cursor& parent, std::string_view name) const {
  Cursor c;
  for (int s : parent.states) {
    const TrieNode& n = trie_[s];
    if (auto it = n.next.find(name); it != n.next.end()) c.states.push_back(it->second);
    if (n.star >= 0) c.states.push_back(n.star);
  }
  return c;
}

const Style* Layout::style_at(const Cursor& c) const {
  int best = -1;
  for (int s : c.states) {
    const TrieNode& n = trie_[s];
    // Nodes that are merely on the way to a longer path have no entry of their own.
    if (n.entry < 0) continue;
    if (best < 0 || n.wildcards < trie_[best].wildcards ||
        (n.wildcards == trie_[best].wildcards && n.entry < trie_[best].entry))
      best = s;
  }
  return best < 0 ? nullptr : &entries_[trie_[best].entry];
}

// Splits the path the same way as add_path(), so that both agree on the segments. Walking a tree
// with root() and child() gives the same answer without starting over for each object.
const Style* Layout::find(std::string_view path) const {
  Cursor c = root();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    c = child(c, path.substr(start, end - start));
    start = end + 1;
  }
  return style_at(c);
}

// The set makes the names unique and sorted. A named style contributes only through the nodes or
// the default that use it.
std::vector<std::string> Layout::sprite_names() const {
  std::set<std::string> out;
  if (!background_.empty()) out.insert(background_.name);
  collect_sprites(default_, out);
  for (auto& s : entries_) collect_sprites(s, out);
  return {out.begin(), out.end()};
}

std::vector<std::string> Layout::paths() const {
  return entry_paths_;
}

// The file name is the scene name in lower case, while the set keeps the original spelling as its
// key: "MenuScene" loads menuscene.layout.json and is found as "MenuScene". A fault in one file
// throws and abandons the whole set.
LayoutSet LayoutSet::load(const std::string& dir, const std::vector<std::string>& scenes) {
  LayoutSet set;
  for (auto& scene : scenes) {
    std::string file = scene;
    std::transform(file.begin(), file.end(), file.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    set.add(scene, Layout::load(dir + "/" + file + ".layout.json"));
  }
  return set;
}

// Adding a scene name again replaces its layout, so pointers from an earlier find() may then
// dangle.
void LayoutSet::add(std::string scene, Layout layout) {
  layouts_[std::move(scene)] = std::make_shared<const Layout>(std::move(layout));
}

// Gives null for a scene that was not added. The set keeps ownership of the layout returned.
const Layout* LayoutSet::find(std::string_view scene) const {
  auto it = layouts_.find(scene);
  return it == layouts_.end() ? nullptr : it->second.get();
}

}  // namespace platform::render
