// Per-scene layout data: where every object of a scene sits and how it looks,
// keyed by object path, read from a JSON file at start. The game code never
// reads it; the renderer places and draws the scene tree with it.
//
// Paths are object names from the scene root joined by '/'; a '*' segment
// matches any one name (seats are named after their players, list entries
// after their rooms). The most specific entry wins: fewer '*' segments, then
// the entry defined first. Geometry is in design pixels of one landscape
// 16:9 resolution, y down; each object is placed in its parent's rectangle.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::render {

struct Rgba {
  uint8_t r = 255, g = 255, b = 255, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct RectF {
  float x = 0, y = 0, w = 0, h = 0;
  bool contains(float px, float py) const { return px >= x && py >= y && px < x + w && py < y + h; }
  RectF intersect(const RectF& o) const;
  RectF inset(float l, float t, float r, float b) const {
    return {x + l, y + t, w - l - r, h - t - b};
  }
  float cx() const { return x + w / 2; }
  float cy() const { return y + h / 2; }
  friend bool operator==(const RectF&, const RectF&) = default;
};

enum class Align : uint8_t { start, center, end };
enum class FillMethod : uint8_t { none, horizontal, vertical, radial };

struct FontSpec {
  float size = 28;  // design pixels
  bool bold = false;
  Rgba color{255, 255, 255, 255};
  Align h = Align::center;
  Align v = Align::center;
  bool wrap = false;
  bool fit = false;     // shrink (to half size at most) when one line is too wide
  bool shadow = false;  // a soft dark copy under the text, for text on the felt
};

// A rectangle in the parent: anchors (0..1 of the parent's size) plus offsets
// in design pixels from the anchor points.
struct Placement {
  float amin[2] = {0, 0}, amax[2] = {1, 1};
  float omin[2] = {0, 0}, omax[2] = {0, 0};
  RectF resolve(const RectF& parent) const;
};

// A sprite drawn from a named picture of the art folder, optionally as a
// nine-slice: its borders keep their source size (one source pixel is one
// design pixel) and only the middle stretches.
struct SpriteRef {
  std::string name;
  float slice[4] = {0, 0, 0, 0};  // left, top, right, bottom, in source pixels
  bool sliced() const { return slice[0] > 0 || slice[1] > 0 || slice[2] > 0 || slice[3] > 0; }
  bool empty() const { return name.empty(); }
};

// Extra pictures or texts drawn with an object (a chip icon by the pot, a caption).
struct Decor {
  SpriteRef sprite;
  std::string text;
  Placement place;
  FontSpec font;
  Rgba color{255, 255, 255, 255};
};

// How an animation clip moves the picture of an animated image: t runs 0..1.
struct ClipLook {
  enum class Kind : uint8_t { none, deal, flip, fold } kind = Kind::none;
};

struct Style {
  // --- placement ---
  bool placed = false;  // false: fills the parent
  Placement place;
  bool point = false;  // placed by a point: anchor + pos, size, pivot
  float anchor[2] = {0.5f, 0.5f}, pos[2] = {0, 0}, size[2] = {0, 0}, pivot[2] = {0.5f, 0.5f};
  float rotate = 0;   // degrees, drawing only
  bool skip = false;  // the subtree is not drawn and takes no input (anchors, logic objects)

  // --- look ---
  SpriteRef sprite;      // the picture when the object has none of its own
  SpriteRef background;  // drawn behind the object's content
  Rgba color{255, 255, 255, 255};
  bool tint = true;    // an image's own colour multiplies its picture
  bool solid = false;  // an image without a picture is a filled rectangle
  float alpha = 1;     // for the whole subtree
  FillMethod fill = FillMethod::none;
  bool hide_empty = false;   // a label with no text draws nothing, background included
  std::string visible_with;  // drawn only while that object (a path) is shown
  FontSpec font;
  std::vector<Decor> decor;
  std::map<std::string, ClipLook, std::less<>> clips;

  // --- widgets ---
  std::string caption;                         // a button with no label child shows this
  SpriteRef normal, hover, pressed, disabled;  // button faces
  float disabled_alpha = 0.45f;
  SpriteRef on, off;            // toggle faces; they stand in for the toggle's own image
  bool toggle_overlay = false;  // the faces are drawn over the content instead (pickers)
  bool has_box = false;
  float box[4] = {0, 0, 0, 0};  // where a toggle's face or a button's own image sits (x, y, w, h)
  SpriteRef track, track_fill, handle;  // slider
  float handle_size[2] = {40, 40};
  float step = 0;     // slider keys: 0 means a whole number, or a twentieth of the range
  SpriteRef focused;  // input field face with the keyboard focus
  std::string placeholder;
  Rgba placeholder_color{255, 255, 255, 120};
  float padding[4] = {0, 0, 0, 0};  // text inset of inputs, drop-downs and buttons
  SpriteRef list, item_hover;       // drop-down list
  float item_height = 48;
  std::string submit;  // an input's Enter presses this button (path)

  // --- containers ---
  enum class Arrange : uint8_t { none, column, row, grid } arrange = Arrange::none;
  float spacing = 0;
  float cell[2] = {0, 0};  // item size in a column, row or grid (0: the item's own)
  int columns = 1;
  float inner[4] = {0, 0, 0, 0};  // padding of the arranged items
  bool scroll = false;
  // A dialog: the pointer reaches nothing drawn under it (the dimmed screen
  // behind a panel must not take the clicks meant for the panel).
  bool modal = false;
  // Children placed by their engine position: centre = origin + pos * unit, y up;
  // their size is their layout's (an engine scale is not applied).
  bool world = false;
  float origin[2] = {0, 0}, unit[2] = {100, 100};
  // Keys of a panel: Enter and Escape press these buttons (paths under the panel).
  std::string enter, back;
};

// A keyboard shortcut: nudges a slider, then presses the first of the
// buttons that can be pressed (all paths from the scene root).
struct KeyAction {
  std::string key;  // SDL key name: "F", "Escape", "Space"
  std::string slider;
  float nudge = 0;  // a fraction of the slider's range
  int steps = 0;    // or this many of the slider's key steps (as its arrow keys move it)
  std::vector<std::string> click;
};

struct CloseAction {
  std::string object;  // a path from the scene root
  std::string method;  // a method callable by name on it
};

class LayoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Layout {
 public:
  // Throws LayoutError with the file's name and what is wrong in it.
  static Layout parse(std::string_view json_text, const std::string& source_name);
  static Layout load(const std::string& path);

  float design_width() const { return design_[0]; }
  float design_height() const { return design_[1]; }
  const SpriteRef& background() const { return background_; }
  Rgba clear_color() const { return clear_; }
  float deal_origin_x() const { return deal_origin_[0]; }
  float deal_origin_y() const { return deal_origin_[1]; }
  const std::vector<KeyAction>& keys() const { return keys_; }
  const std::optional<CloseAction>& close() const { return close_; }
  const Style& default_style() const { return default_; }

  // Matching walks the tree: a cursor for the root, then one per child name.
  struct Cursor {
    std::vector<int> states;  // trie nodes matched so far
  };
  Cursor root() const;
  Cursor child(const Cursor& parent, std::string_view name) const;
  // The style of the best entry the cursor matches, or nullptr.
  const Style* style_at(const Cursor& c) const;
  // The style of one exact path (slow; for tests and tools).
  const Style* find(std::string_view path) const;

  // Every sprite name the layout uses (to check that the art has them).
  std::vector<std::string> sprite_names() const;
  // Every path written in the file, patterns included.
  std::vector<std::string> paths() const;

 private:
  struct TrieNode {
    std::map<std::string, int, std::less<>> next;
    int star = -1;
    int wildcards = 0;
    int entry = -1;
  };
  int add_path(std::string_view path);

  float design_[2] = {1920, 1080};
  SpriteRef background_;
  Rgba clear_{0, 0, 0, 255};
  float deal_origin_[2] = {960, 400};
  std::vector<KeyAction> keys_;
  std::optional<CloseAction> close_;
  Style default_;
  std::vector<TrieNode> trie_;
  std::vector<Style> entries_;
  std::vector<std::string> entry_paths_;
};

// The layouts of every scene, by scene name ("Menu" reads menu.layout.json).
class LayoutSet {
 public:
  // Reads "<dir>/<lower-case scene name>.layout.json" for each scene name.
  static LayoutSet load(const std::string& dir, const std::vector<std::string>& scenes);
  void add(std::string scene, Layout layout);
  const Layout* find(std::string_view scene) const;

 private:
  std::map<std::string, std::shared_ptr<const Layout>, std::less<>> layouts_;
};

// "#rrggbb" or "#rrggbbaa".
std::optional<Rgba> parse_color(std::string_view text);

}  // namespace platform::render
