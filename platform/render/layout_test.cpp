// The layout files and the layout pass: faults in a file are named, the most
// specific entry wins, markup becomes styled runs, both scenes' layouts place
// every widget they show inside the screen with art that exists, and the
// table's seats sit apart in every arrangement.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/render/render_test_support.h"
#include "platform/render/rich_text.h"
#include "scenes/menu_scene.h"
#include "table/table_test_world.h"

namespace platform::render {
namespace {

// Each case pairs a broken text with a fragment its error message must contain. Only a fragment is
// compared, so the rest of the wording may change without touching the table, while the key or
// rule at fault has to stay in the message.
TEST(LayoutFile, FaultsNameTheFileAndThePlace) {
  const std::pair<const char*, const char*> cases[] = {
      {"{", "not valid JSON"},
      {R"({"nodes": {"A": {"colour": "#fff"}}})", R"(nodes."A": unknown key "colour")"},
      {R"({"nodes": {"A": {"rect": [1, 2, 3]}}})", "expected 4 numbers"},
      {R"({"nodes": {"A": {"color": "red"}}})", "expected a colour"},
      {R"({"nodes": {"A": {"style": "nope"}}})", R"(no style named "nope")"},
      {R"({"styles": {"a": {"style": "b"}, "b": {"style": "a"}}})", "cycle"},
      {R"({"nodes": {"A//B": {}}})", "object names joined by '/'"},
      {R"({"nodes": {"A": {"rect": [0, 0, 1, 1], "size": [1, 1]}}})", "either rect"},
      {R"({"keys": {"F": 3}})", "expected a list of button paths"},
      {R"({"keys": {"Up": {"slider": "S", "steps": 1.5}}})", "expected a whole number"},
      {R"({"close": {"object": "X"}})", "close"},
      {R"({"nodes": {"A": {"fill": "diagonal"}}})", "expected none, horizontal"},
  };
  for (auto [text, want] : cases) {
    try {
      Layout::parse(text, "x.layout.json");
      // Reached only when parse returns normally. Without it, a text that is wrongly accepted
      // would pass unnoticed, because every other check sits in the catch block. The failure is
      // not fatal, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const LayoutError& e) {
      const std::string what = e.what();
      // Searching backwards from position 0 can match only at the very start, so a result of 0
      // means the message begins with the source name passed to parse.
      EXPECT_EQ(what.rfind("x.layout.json: ", 0), 0u) << what;
      EXPECT_NE(what.find(want), std::string::npos) << text << " -> " << what;
    }
  }
}

TEST(LayoutFile, TheMostSpecificEntryWinsAndStylesMergeUnderTheNodesOwnKeys) {
  const Layout l = Layout::parse(R"({
    "styles": {"big": {"font": {"size": 50, "bold": true}}},
    "nodes": {
      "*/*/Label": {"caption": "wild"},
      "Panel/*/Label": {"caption": "one star"},
      "Panel/Button/Label": {"style": "big", "caption": "exact", "font": {"size": 20}},
      "Panel/*": {"caption": "entry"}
    }})",
                                 "t");
  // This path fits three entries, with two, one and no '*' segments. The file lists the widest
  // pattern first, so a lookup that simply took the first match would return "wild" here.
  EXPECT_EQ(l.find("Panel/Button/Label")->caption, "exact");
  // The node's own size of 20 beats the 50 from the style "big", yet bold is still true on the
  // next line: the two font objects merge key by key instead of one replacing the other.
  EXPECT_EQ(l.find("Panel/Button/Label")->font.size, 20);
  EXPECT_TRUE(l.find("Panel/Button/Label")->font.bold);
  EXPECT_EQ(l.find("Panel/Other/Label")->caption, "one star");
  EXPECT_EQ(l.find("Menu/Other/Label")->caption, "wild");
  EXPECT_EQ(l.find("Panel/Ann")->caption, "entry");
  EXPECT_EQ(l.find("Panel"), nullptr);
}

TEST(RichText, TagsBecomeRunsAndEscapedTextStaysLiteral) {
  FontSpec base;
  base.size = 20;
  base.color = {255, 255, 255, 255};
  const auto runs = parse_rich_text(
      "a<b>B</b><size=40><color=#ff0000>R</color></size>\n<i>x</i>&lt;b&gt;<u>u</u></b>", base);
  // Fatal on a mismatch, because the lines below index up to runs[5].
  ASSERT_EQ(runs.size(), 6u);
  EXPECT_EQ(runs[0], (TextRun{"a", false, false, 20, {255, 255, 255, 255}}));
  EXPECT_EQ(runs[1], (TextRun{"B", true, false, 20, {255, 255, 255, 255}}));
  EXPECT_EQ(runs[2], (TextRun{"R", false, false, 40, {255, 0, 0, 255}}));
  // The line break is a run of its own, and only its text is compared, so its style is left open.
  EXPECT_EQ(runs[3].text, "\n");
  EXPECT_EQ(runs[4], (TextRun{"x", false, true, 20, {255, 255, 255, 255}}));
  // An escaped name shows its brackets; an unknown tag shows nothing; a stray
  // closing tag changes nothing.
  EXPECT_EQ(runs[5], (TextRun{"<b>u", false, false, 20, {255, 255, 255, 255}}));
  // The escaped text must survive a round trip. Unescaped, "<size=99>" would be taken as a tag,
  // and the '&' checks that the escape character itself is escaped too.
  EXPECT_EQ(parse_rich_text(rich_text_escape("<size=99>&"), base)[0].text, "<size=99>&");
}

TEST(SceneLayouts, EverySpriteTheyNameWasDrawn) {
  for (const char* scene : {"Menu", "Table"}) {
    const Layout* l = testing::layouts().find(scene);
    ASSERT_NE(l, nullptr) << scene;
    for (const std::string& name : l->sprite_names())
      EXPECT_TRUE(
          std::filesystem::exists(std::string(POKER_ASSET_DIR) + "/sprites/" + name + ".png"))
          << scene << " names the sprite " << name;
  }
}

// Every object that draws something has its own entry and lies on the screen.
void expect_all_placed(const SceneView& v, const Layout& l, const std::string& what) {
  const RectF screen{0, 0, l.design_width(), l.design_height()};
  for (size_t i = 0; i < v.nodes().size(); ++i) {
    const Node& n = v.nodes()[i];
    // A label counts only when it has text, so callers must fill the labels they want checked. The
    // other widgets count even when they have no picture.
    const bool visual = (n.label && !n.label->text().empty()) || n.image || n.button || n.toggle ||
                        n.slider || n.dropdown || n.input;
    if (!visual || !n.drawn) continue;
    const std::string path = v.path_of(static_cast<int>(i));
    // This compares addresses, not values: an object whose own entry holds nothing but defaults
    // still passes. The view must therefore have been built with this same layout.
    EXPECT_NE(n.style, &l.default_style()) << what << ": " << path << " has no layout entry";
    // The clipped rectangle only decides whether any part is visible. The bounds below use the
    // full one, so on a screen 1920 wide an object at x 1900 with width 30 ends at 1930 and fails,
    // even if its clip would hide the overhang.
    const RectF r = n.rect.intersect(n.clip);
    if (r.w <= 0 || r.h <= 0) continue;  // scrolled out of its list
    EXPECT_GE(n.rect.x, screen.x - 0.5f) << what << ": " << path;
    EXPECT_GE(n.rect.y, screen.y - 40) << what << ": " << path;  // cards may peek over a seat
    EXPECT_LE(n.rect.x + n.rect.w, screen.w + 0.5f) << what << ": " << path;
    EXPECT_LE(n.rect.y + n.rect.h, screen.h + 0.5f) << what << ": " << path;
  }
}

TEST(SceneLayouts, EveryMenuPanelPlacesWhatItShows) {
  Engine e;
  e.register_scene(scenes::kMenuScene, [](Scene& s) { scenes::build_menu_scene(s, {}); });
  e.load_scene(0);
  Scene& s = *e.scene();
  // Fill what replies and the lobby would fill, so those widgets show too.
  for (int i = 0; i < scenes::kTableListEntries; ++i) {
    GameObject* entry = scenes::table_list_entry(s, i);
    entry->set_active(true);
    // The new names differ per entry, so the layout has to reach these objects through a '*'
    // segment rather than a fixed name.
    entry->set_name("Poker Table " + std::to_string(1000 + i));
    for (const char* c : {"Name/Text", "Players/Text", "Boot/Text"})
      entry->find(c)->get_component<Label>()->set_text("x");
  }
  GameObject* rows = s.find(scenes::menu_paths::kLeaderBoardRows);
  for (size_t i = 0; i < rows->child_count(); ++i) {
    rows->child(i)->set_active(true);
    for (const char* c : {"Name/Text", "Rate/Text"})
      rows->child(i)->find(c)->get_component<Label>()->set_text("x");
  }
  s.find(scenes::menu_paths::kErrorDialog)->set_active(true);
  s.find(scenes::menu_paths::kErrorDialogText)->get_component<Label>()->set_text("Error");
  const Layout& l = *testing::layouts().find(scenes::kMenuScene);
  for (size_t i = 0; i < s.root().child_count(); ++i) {
    GameObject* panel = s.root().child(i);
    // The earlier state is put back at the end of each pass, so a panel switched on here does not
    // stay on in the views of the panels after it.
    const bool was = panel->active_self();
    panel->set_active(true);
    SceneView v;
    v.build(s, l, {});
    expect_all_placed(v, l, panel->name());
    // POKER_RENDER_DUMP=1 leaves a picture of each panel in the build tree, to look at.
    if (const char* dump = std::getenv("POKER_RENDER_DUMP"); dump && std::string(dump) == "1")
      render_to_png(e, testing::layouts(), testing::asset_paths(), 960, 540,
                    testing::screenshot_path("panel-" + panel->name()));
    panel->set_active(was);
  }
}

// All the questions show at once: nothing hints that the list scrolls.
TEST(SceneLayouts, TheQuestionsFitTheirPanelWithoutScrolling) {
  Engine e;
  e.register_scene(scenes::kMenuScene, [](Scene& s) { scenes::build_menu_scene(s, {}); });
  e.load_scene(0);
  Scene& s = *e.scene();
  s.find(scenes::menu_paths::kFaqPanel)->set_active(true);
  const Layout& l = *testing::layouts().find(scenes::kMenuScene);
  SceneView v;
  v.build(s, l, {});
  // The panel has to be active before the view is built. A negative index means the list is not in
  // the view, and the assertion stops before it is used.
  const int i = v.index_of(s.find(scenes::menu_paths::kFaqQuestions));
  ASSERT_GE(i, 0);
  EXPECT_LE(v.nodes()[i].content, v.nodes()[i].rect.h);
}

TEST(SceneLayouts, SeatsLieApartOnTheScreenInEveryArrangement) {
  for (int players : {2, 4, 6, 8}) {
    SCOPED_TRACE(std::to_string(players) + " players");
    table::testing::TableWorld w;
    for (int i = 0; i < players; ++i) w.add("P" + std::to_string(i), 5000);
    ASSERT_TRUE(w.step_until([&] { return w.all_seated(); }));
    w.step(2);
    const Layout& l = *testing::layouts().find("Table");
    // Each player has a separate engine and scene, so the same table is laid out once per player
    // and every one of those screens is checked.
    for (auto& p : w.players()) {
      SceneView v;
      v.build(*p->engine().scene(), l, {});
      expect_all_placed(v, l, "the table of " + p->name);
      std::vector<RectF> seats;
      for (auto* s : p->tm()->seat_objects())
        seats.push_back(v.nodes()[v.index_of(&s->game_object())].rect);
      // Guards the pair check below, which would pass trivially with too few seats.
      ASSERT_EQ(seats.size(), static_cast<size_t>(players));
      // Starting b after a visits each pair once and never compares a seat with itself; eight
      // seats give 28 pairs.
      for (size_t a = 0; a < seats.size(); ++a)
        for (size_t b = a + 1; b < seats.size(); ++b) {
          const RectF o = seats[a].intersect(seats[b]);
          // Seats that merely touch count as apart: one spanning x 0 to 100 and another 100 to 200
          // intersect with width 0.
          EXPECT_TRUE(o.w <= 0 || o.h <= 0) << "two seats overlap on the screen of " << p->name;
        }
    }
  }
}

}  // namespace
}  // namespace platform::render
