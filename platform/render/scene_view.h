// The layout pass: the scene tree walked in tree order with its layout, giving
// every shown object its rectangle in design pixels. Drawing follows this
// order and hit testing walks it backwards, so what is drawn on top gets the
// click. The pass holds no game state; it is rebuilt whenever asked.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/engine.h"
#include "platform/render/layout.h"
#include "platform/widgets.h"

namespace platform::render {

struct Node {
  GameObject* object = nullptr;
  const Style* style = nullptr;  // never null
  RectF rect;                    // design pixels
  RectF clip;                    // what of it may show
  float alpha = 1;
  int parent = -1;  // index of the parent's node
  int end = 0;      // one past the last node of this subtree
  Image* image = nullptr;
  Label* label = nullptr;
  Button* button = nullptr;
  Toggle* toggle = nullptr;
  Slider* slider = nullptr;
  Dropdown* dropdown = nullptr;
  InputField* input = nullptr;
  Animation* anim = nullptr;
  bool has_label_child = false;  // a button's caption comes from its child label
  bool drawn = true;             // false: placed but not drawn (an empty label that hides)
  float content = 0;             // scroll containers: the height (or width) of what they hold
};

// Scroll offsets of the scroll containers by object path (the view's own state).
using ScrollOffsets = std::map<std::string, float, std::less<>>;

class SceneView {
 public:
  void build(Scene& scene, const Layout& layout, const ScrollOffsets& scroll);
  void clear();

  const std::vector<Node>& nodes() const { return nodes_; }
  const Layout* layout() const { return layout_; }
  // The node of an object, or -1 (not shown).
  int index_of(const GameObject* o) const;
  // The path of a shown object from the scene root.
  std::string path_of(int node) const;
  // The topmost node at a point whose object passes `accept`, or -1.
  template <typename Pred>
  int hit(float x, float y, Pred accept) const {
    for (int i = static_cast<int>(nodes_.size()) - 1; i >= 0; --i) {
      const Node& n = nodes_[i];
      if (n.clip.contains(x, y) && n.rect.contains(x, y) && accept(n)) return i;
    }
    return -1;
  }
  // Changes whenever anything drawn changes (a frame with the same value
  // draws the same picture, animations aside).
  uint64_t signature() const { return signature_; }
  bool animating() const { return animating_; }

 private:
  void visit(GameObject& o, const Layout::Cursor& cursor, int parent, const RectF& rect,
             const RectF& clip, float alpha, const ScrollOffsets& scroll, std::string* path);
  std::vector<Node> nodes_;
  std::unordered_map<const GameObject*, int> index_;
  const Layout* layout_ = nullptr;
  Scene* scene_ = nullptr;
  uint64_t signature_ = 0;
  bool animating_ = false;
};

}  // namespace platform::render
