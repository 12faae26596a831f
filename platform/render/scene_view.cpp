/*
 * Flattens the active scene tree into a vector of nodes, parents before children, with each node's
 * rectangle, clip, alpha and widgets. build() places the root's children against the design area,
 * and visit() recurses from there, handing down the clip, the alpha and a rectangle for each
 * child. build() then folds what the nodes show into a signature that tells a caller whether a
 * redraw is needed. Nodes hold plain pointers into the scene and the layout, so the view must be
 * cleared or rebuilt before those go away.
 */
#include "platform/render/scene_view.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace platform::render {

namespace {

struct Hash {
  uint64_t h = 1469598103934665603ull;
  // The running hash takes part in each step, so the order of the values matters as well as the
  // values.
  void mix(uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }
  void mix(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    mix(static_cast<uint64_t>(u));
  }
  void mix(const void* p) { mix(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p))); }
  void mix(std::string_view s) { mix(static_cast<uint64_t>(std::hash<std::string_view>{}(s))); }
  void mix(const RectF& r) { mix(r.x), mix(r.y), mix(r.w), mix(r.h); }
};

// A point-placed object's rectangle round a point.
RectF around(float px, float py, const Style& s, float sx, float sy) {
  // The pivot is the share of the size that lies before the point on each axis: size 100 by 40 and
  // pivot 0.5, 0.5 round the point 200, 100 give a rectangle at 150, 80.
  const float w = s.size[0] * sx, h = s.size[1] * sy;
  return {px - s.pivot[0] * w, py - s.pivot[1] * h, w, h};
}

// An unplaced style fills its parent. A point style sits at a fraction of the parent plus an
// offset: parent x 100, width 400, anchor 0.5 and pos 20 give 100 + 200 + 20 = 320.
RectF place(const Style& s, const RectF& parent) {
  if (!s.placed) return parent;
  if (s.point)
    return around(parent.x + parent.w * s.anchor[0] + s.pos[0],
                  parent.y + parent.h * s.anchor[1] + s.pos[1], s, 1, 1);
  return s.place.resolve(parent);
}

}  // namespace

void SceneView::clear() {
  nodes_.clear();
  index_.clear();
  layout_ = nullptr;
  scene_ = nullptr;
  signature_ = 0;
  animating_ = false;
}

int SceneView::index_of(const GameObject* o) const {
  auto it = index_.find(o);
  return it == index_.end() ? -1 : it->second;
}

std::string SceneView::path_of(int node) const {
  std::vector<const std::string*> names;
  // The walk goes from the node up to parent -1, so the names come leaf first and are joined in
  // reverse.
  for (int i = node; i >= 0; i = nodes_[i].parent) names.push_back(&nodes_[i].object->name());
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!out.empty()) out += '/';
    out += **it;
  }
  return out;
}

void SceneView::build(Scene& scene, const Layout& layout, const ScrollOffsets& scroll) {
  nodes_.clear();
  index_.clear();
  layout_ = &layout;
  scene_ = &scene;
  animating_ = false;
  const RectF design{0, 0, layout.design_width(), layout.design_height()};
  const Layout::Cursor root = layout.root();
  GameObject& top = scene.root();
  for (size_t i = 0; i < top.child_count(); ++i) {
    GameObject* c = top.child(i);
    if (!c) continue;
    const Layout::Cursor cc = layout.child(root, c->name());
    const Style* cs = layout.style_at(cc);
    visit(*c, cc, -1, place(cs ? *cs : layout.default_style(), design), design, 1, scroll, nullptr);
  }
  // Window::draw() skips a frame whose signature is unchanged, so a newly drawn property has to be
  // mixed in here or its changes may not reach the screen.
  Hash h;
  for (const Node& n : nodes_) {
    h.mix(n.object);
    h.mix(n.rect);
    h.mix(n.alpha);
    h.mix(static_cast<uint64_t>(n.drawn));
    if (n.label) h.mix(std::string_view(n.label->text()));
    if (n.image) {
      // The picture counts by its address: swapping it changes the signature, altering its
      // contents in place does not.
      h.mix(n.image->picture().get());
      h.mix(n.image->fill_amount());
      const Color c = n.image->color();
      h.mix(c.r), h.mix(c.g), h.mix(c.b), h.mix(c.a);
      h.mix(static_cast<uint64_t>(n.image->enabled()));
    }
    if (n.button) h.mix(static_cast<uint64_t>(n.button->interactable()));
    if (n.toggle) h.mix(static_cast<uint64_t>(n.toggle->is_on()));
    if (n.slider)
      h.mix(n.slider->value()), h.mix(n.slider->min_value()), h.mix(n.slider->max_value());
    if (n.dropdown) {
      h.mix(static_cast<uint64_t>(n.dropdown->value()));
      for (auto& o : n.dropdown->options()) h.mix(std::string_view(o));
    }
    if (n.input) {
      h.mix(std::string_view(n.input->displayed_text()));
      h.mix(static_cast<uint64_t>(n.input->caret())),
          h.mix(static_cast<uint64_t>(n.input->selection_anchor()));
    }
    // A playing clip also sets animating_, which makes Window::draw() paint whatever the signature
    // says.
    if (n.anim && n.anim->is_playing()) {
      animating_ = true;
      h.mix(std::string_view(n.anim->current_clip()));
      h.mix(static_cast<float>(n.anim->clip_time()));
    }
  }
  signature_ = h.h;
}

void SceneView::visit(GameObject& o, const Layout::Cursor& cursor, int parent, const RectF& rect,
                      const RectF& clip, float alpha, const ScrollOffsets& scroll, std::string*) {
  // Each early return here drops the whole subtree, because children are reached only through the
  // loop below.
  if (!o.active_self() || o.is_destroyed()) return;
  const Style* style = layout_->style_at(cursor);
  if (!style) style = &layout_->default_style();
  if (style->skip) return;
  if (!style->visible_with.empty()) {
    GameObject* w = scene_->find(style->visible_with);
    if (!w || !w->active_in_hierarchy()) return;
  }
  // The index is kept rather than a reference, since nodes_ grows while the children are visited.
  const int me = static_cast<int>(nodes_.size());
  nodes_.emplace_back();
  index_[&o] = me;
  {
    Node& n = nodes_.back();
    n.object = &o;
    n.style = style;
    n.rect = rect;
    n.clip = clip;
    n.alpha = alpha * style->alpha;
    n.parent = parent;
    // The first live component of each kind wins; later ones are ignored.
    for (auto& c : o.components()) {
      Component* p = c.get();
      if (p->is_destroyed()) continue;
      if (!n.image) n.image = dynamic_cast<Image*>(p);
      if (!n.label) n.label = dynamic_cast<Label*>(p);
      if (!n.button) n.button = dynamic_cast<Button*>(p);
      if (!n.toggle) n.toggle = dynamic_cast<Toggle*>(p);
      if (!n.slider) n.slider = dynamic_cast<Slider*>(p);
      if (!n.dropdown) n.dropdown = dynamic_cast<Dropdown*>(p);
      if (!n.input) n.input = dynamic_cast<InputField*>(p);
      if (!n.anim) n.anim = dynamic_cast<Animation*>(p);
    }
    if (n.label && style->hide_empty && n.label->text().empty()) n.drawn = false;
    if (n.button)
      for (size_t i = 0; i < o.child_count(); ++i)
        if (GameObject* c = o.child(i); c && c->get_component<Label>()) n.has_label_child = true;
  }

  // A copy, because the recursive calls may move the storage of nodes_ and leave a reference
  // dangling.
  const Node snapshot = nodes_[me];
  float child_alpha = snapshot.alpha;
  // Only the children of a disabled button are dimmed through this; the button's own node keeps
  // its alpha.
  if (snapshot.button && !snapshot.button->interactable()) child_alpha *= style->disabled_alpha;
  RectF child_clip = clip;
  // Scrolling narrows the clip for the descendants only, and nested containers intersect their
  // clips.
  if (style->scroll) child_clip = clip.intersect(rect);

  // Arranged children: a column, a row or a grid of cells, scrolled.
  const RectF inner =
      rect.inset(style->inner[0], style->inner[1], style->inner[2], style->inner[3]);
  float offset = 0;
  if (style->scroll) {
    // path_of() already works here, as this node and all its ancestors are in nodes_.
    auto it = scroll.find(path_of(me));
    if (it != scroll.end()) offset = it->second;
  }
  float cursor_x = inner.x, cursor_y = inner.y;
  int column = 0;
  float row_h = 0;
  float extent = 0;
  for (size_t i = 0; i < o.child_count(); ++i) {
    GameObject* c = o.child(i);
    // Inactive and destroyed children are passed over before the arithmetic, so they leave no gap
    // in a column, row or grid.
    if (!c || !c->active_self() || c->is_destroyed()) continue;
    const Layout::Cursor cc = layout_->child(cursor, c->name());
    const Style* cs = layout_->style_at(cc);
    if (!cs) cs = &layout_->default_style();
    RectF r;
    if (style->world) {
      // The vertical axis is flipped: a larger local y gives a smaller design y.
      const Vec3 p = c->local_position();
      r = around(rect.x + style->origin[0] + p.x * style->unit[0],
                 rect.y + style->origin[1] - p.y * style->unit[1], *cs, 1, 1);
    } else if (style->arrange != Style::Arrange::none) {
      // A positive cell size wins, then the child's own size if it is point-placed, then the inner
      // area.
      const float w = style->cell[0] > 0 ? style->cell[0] : (cs->point ? cs->size[0] : inner.w);
      const float h = style->cell[1] > 0 ? style->cell[1] : (cs->point ? cs->size[1] : inner.h);
      if (style->arrange == Style::Arrange::column) {
        // The offset moves the rectangle but not cursor_y, so the extent does not depend on
        // scrolling. Three children of height 50 with spacing 10 start at 0, 60 and 120, and the
        // extent is 180 - 10 = 170, without the trailing gap.
        r = {inner.x, cursor_y - offset, w, h};
        cursor_y += h + style->spacing;
        extent = cursor_y - style->spacing - inner.y;
      } else if (style->arrange == Style::Arrange::row) {
        r = {cursor_x - offset, inner.y, w, h};
        cursor_x += w + style->spacing;
        extent = cursor_x - style->spacing - inner.x;
      } else {
        r = {inner.x + column * (w + style->spacing), cursor_y - offset, w, h};
        // A row is as tall as its tallest cell. The extent is taken before the wrap below, so a
        // full last row adds no spacing; with 3 columns the fourth child opens the second row.
        row_h = std::max(row_h, h);
        extent = cursor_y + row_h - inner.y;
        if (++column >= style->columns) {
          column = 0;
          cursor_y += row_h + style->spacing;
          row_h = 0;
        }
      }
    } else {
      r = place(*cs, rect);
    }
    visit(*c, cc, me, r, child_clip, child_alpha, scroll, nullptr);
  }
  // Set last, when the subtree is complete: its nodes are those from me up to, but not including,
  // end.
  nodes_[me].content = extent;
  nodes_[me].end = static_cast<int>(nodes_.size());
}

}  // namespace platform::render
