// Lifecycle, clock, invocations, routines and scene loads of the engine.
#include "platform/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log.h"

namespace platform {
namespace {

// Records what the engine did to it, with the step number.
class Probe : public Behaviour {
 public:
  // A null journal is accepted, as InvokeTiming passes one: note() then records nothing, while the
  // counters and hooks keep working.
  Probe(std::vector<std::string>* journal, std::string tag) : journal_(journal), tag_(std::move(tag)) {}

  void on_created() override { note("created"); }
  void on_first_frame() override { note("first"); }
  // The counter goes up before the hook runs, so a hook that tests fixed_steps == 1 matches the
  // first step and not the second.
  void on_fixed_step() override {
    ++fixed_steps;
    if (on_step) on_step(*this);
  }
  void on_destroy() override { note("destroy"); }
  void on_focus(bool f) override { note(f ? "focus" : "blur"); }
  void on_pause(bool p) override { note(p ? "pause" : "resume"); }

  // Stores the number of the frame it runs in, so a test can compare exact steps: a call made
  // during the first frame stores 1. The number is stored before the hook, which may schedule Tick
  // again.
  void Tick() {
    ticks.push_back(engine().step_count());
    if (on_tick) on_tick(*this);
  }
  void Other() { note("other"); }

  // Invocations find their target by these strings, so a name absent from the table is refused,
  // which UnknownMethodNameIsALoggedErrorNotACrash relies on. The function-local static is built
  // on first use and shared by every Probe.
  const MethodTable& methods() const override {
    static const auto t = MethodTable::of<Probe>({{"Tick", &Probe::Tick}, {"Other", &Probe::Other}});
    return t;
  }
  std::string_view class_name() const override { return "Probe"; }

  void note(const std::string& what) {
    if (journal_) journal_->push_back(tag_ + ":" + what);
  }

  std::vector<std::string>* journal_;
  std::string tag_;
  int fixed_steps = 0;
  std::vector<int64_t> ticks;
  // Both hooks start empty and are tested before each call, because calling an empty std::function
  // throws.
  std::function<void(Probe&)> on_step;
  std::function<void(Probe&)> on_tick;
};

struct EngineFixture : ::testing::Test {
  std::vector<std::string> journal;  // outlives the engine: teardown writes to it
  Engine engine;

  // The tag serves as both object name and journal prefix. On an active object "tag:created" is
  // already in the journal when this returns; under an inactive parent it comes later. Without a
  // parent the object is made by the current scene, so a scene must be loaded first.
  Probe& add_probe(const std::string& tag, GameObject* parent = nullptr) {
    GameObject& obj = parent ? parent->add_child(tag) : engine.scene()->create_object(tag);
    return obj.add_component<Probe>(&journal, tag);
  }

  // Registration order gives the build index: Menu is 0 and Table is 1, which the scene load test
  // checks. Outside a frame load_scene() takes effect at once, so each test starts with Menu in
  // place.
  void SetUp() override {
    engine.register_scene("Menu", [](Scene&) {});
    engine.register_scene("Table", [](Scene&) {});
    engine.load_scene("Menu");
  }
};

TEST_F(EngineFixture, FirstFrameRunsOnceBeforeTheFirstFixedStepInCreationOrder) {
  Probe& a = add_probe("a");
  Probe& b = add_probe("b");
  EXPECT_EQ(journal, (std::vector<std::string>{"a:created", "b:created"}));
  // The hooks are set only after the creation check; they add the step entries that show how fixed
  // steps interleave with on_first_frame().
  b.on_step = [&](Probe&) { journal.push_back("b:step"); };
  a.on_step = [&](Probe&) { journal.push_back("a:step"); };
  // Frame 1 gives both "first" entries before either step, and frame 2 adds steps only. Four
  // entries of the eight are therefore steps, always a before b.
  engine.run_steps(2);
  EXPECT_EQ(journal, (std::vector<std::string>{"a:created", "b:created", "a:first", "b:first", "a:step", "b:step",
                                               "a:step", "b:step"}));
}

TEST_F(EngineFixture, BehaviourCreatedDuringAStepStartsOnTheNextFrame) {
  Probe& a = add_probe("a");
  Probe* late = nullptr;
  // The null check limits this to one new probe; without it the second step would add another and
  // move the pointer to a probe that has not started.
  a.on_step = [&](Probe&) {
    if (!late) late = &add_probe("late");
  };
  // Creation and start are separate here: the new probe is created inside the running step but
  // gets neither its first frame nor a fixed step until the next one.
  engine.step();
  ASSERT_NE(late, nullptr);
  EXPECT_TRUE(late->created());
  EXPECT_FALSE(late->started());
  EXPECT_EQ(late->fixed_steps, 0);
  engine.step();
  EXPECT_TRUE(late->started());
  EXPECT_EQ(late->fixed_steps, 1);
}

TEST_F(EngineFixture, InactiveSubtreeGetsNoUpdatesAndItsCreationWaitsForActivation) {
  GameObject& panel = engine.scene()->create_object("panel");
  panel.set_active(false);
  // The parent is inactive before the probe is added, so creation is held back until
  // set_active(true), which runs it before returning.
  Probe& inner = add_probe("inner", &panel);
  EXPECT_FALSE(inner.created());
  engine.run_steps(3);
  EXPECT_EQ(inner.fixed_steps, 0);
  panel.set_active(true);
  EXPECT_TRUE(inner.created());
  engine.run_steps(2);
  // The three steps spent inactive are not made up later: only the two after activation count.
  EXPECT_EQ(inner.fixed_steps, 2);
  EXPECT_TRUE(panel.active_in_hierarchy());
  panel.set_active(false);
  EXPECT_FALSE(inner.game_object().active_in_hierarchy());
}

// The expected step count is delay times rate, rounded up to a whole step: 4.0 s at 60 steps per
// second is 240, and 0.03 s at 50 is 1.5, so 2.
struct InvokeCase {
  int rate;
  double delay;
  int64_t steps;
};

class InvokeTiming : public ::testing::TestWithParam<InvokeCase> {};

TEST_P(InvokeTiming, InvokeRunsOnTheFixedStepItsDelayNames) {
  const InvokeCase c = GetParam();
  Engine engine(EngineSettings{c.rate});
  engine.register_scene("S", [](Scene&) {});
  engine.load_scene(0);
  Probe& p = engine.scene()->create_object("p").add_component<Probe>(nullptr, "p");
  // The delay is measured from the end of this step, which is why the expected tick is 1 + steps:
  // 0.5 s at 50 steps per second runs in step 26.
  engine.step();  // step 1: p starts
  p.invoke("Tick", c.delay);
  // Stops one step short to catch an early call. For the 0.02 s case this is run_steps(0), so the
  // call must still be pending straight after it was scheduled.
  engine.run_steps(c.steps - 1);
  EXPECT_TRUE(p.ticks.empty()) << "ran early";
  EXPECT_TRUE(p.is_invoking("Tick"));
  engine.step();
  ASSERT_EQ(p.ticks.size(), 1u);
  EXPECT_EQ(p.ticks[0], 1 + c.steps);
  EXPECT_FALSE(p.is_invoking("Tick"));
}

INSTANTIATE_TEST_SUITE_P(Delays, InvokeTiming,
                         ::testing::Values(InvokeCase{50, 4.0, 200}, InvokeCase{50, 5.0, 250},
                                           InvokeCase{50, 0.5, 25}, InvokeCase{60, 4.0, 240},
                                           InvokeCase{50, 0.03, 2}, InvokeCase{50, 0.02, 1}));

TEST_F(EngineFixture, InvokeWithNoDelayScheduledInAFixedStepRunsInThatFrame) {
  Probe& p = add_probe("p");
  // Zero delay means the same frame, not the next: the call is scheduled in the fixed step of
  // frame 1 and Tick records 1, so due invocations are handled after the fixed steps.
  p.on_step = [](Probe& self) {
    if (self.fixed_steps == 1) self.invoke("Tick", 0);
  };
  engine.step();
  EXPECT_EQ(p.ticks, (std::vector<int64_t>{1}));
}

TEST_F(EngineFixture, RepeatingInvocationRunsAtFirstDelayThenEveryPeriodUntilCancelled) {
  Probe& p = add_probe("p");
  p.invoke_repeating("Tick", 0, 1.0);  // scheduled at time 0, between frames
  // Step 101 is included on purpose: counting periods from the first call in step 1 would give 1,
  // 51, 101 instead of 1, 50, 100.
  engine.run_steps(101);
  // Periods count from the scheduled time, not from when the first call ran.
  EXPECT_EQ(p.ticks, (std::vector<int64_t>{1, 50, 100}));
  p.cancel_invoke("Tick");
  EXPECT_FALSE(p.is_invoking());
  engine.run_steps(100);
  EXPECT_EQ(p.ticks.size(), 3u);
}

TEST_F(EngineFixture, CancellingAllInvocationsStopsOnlyThatBehaviour) {
  Probe& a = add_probe("a");
  Probe& b = add_probe("b");
  a.invoke_repeating("Tick", 0.5, 0.5);
  a.invoke("Other", 1);
  b.invoke("Tick", 0.5);
  // Without a name, cancel_invoke() drops both the repeating Tick and the single Other, while b's
  // entry with the same method name stays.
  a.cancel_invoke();
  EXPECT_FALSE(a.is_invoking());
  EXPECT_TRUE(b.is_invoking("Tick"));
  // Two seconds go past every delay used above, so a surviving entry of a would have run by now.
  engine.advance_seconds(2);
  EXPECT_TRUE(a.ticks.empty());
  EXPECT_EQ(b.ticks.size(), 1u);
}

TEST_F(EngineFixture, InvocationThatSchedulesItselfAtOnceDoesNotLoopInOnePass) {
  Probe& p = add_probe("p");
  // Each run of Tick adds another entry that is already due. If a pass also took entries added
  // while it ran, it would never end; one call per frame gives 1, 2, 3.
  p.on_tick = [](Probe& self) { self.invoke("Tick", 0); };
  p.invoke("Tick", 0);
  engine.run_steps(3);
  EXPECT_EQ(p.ticks, (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(EngineFixture, UnknownMethodNameIsALoggedErrorNotACrash) {
  // The capture has to exist before the calls below, since it is what the last two checks search
  // for the unknown names.
  LogCapture log;
  Probe& p = add_probe("p");
  p.invoke("NoSuchMethod", 1);
  EXPECT_FALSE(p.is_invoking());
  EXPECT_FALSE(p.call_method("AlsoMissing"));
  EXPECT_TRUE(log.contains_substring("NoSuchMethod"));
  EXPECT_TRUE(log.contains_substring("AlsoMissing"));
}

TEST_F(EngineFixture, ObjectDestroyedDuringAStepIsTornDownAtTheEndOfTheFrame) {
  Probe& a = add_probe("a");
  Probe& b = add_probe("b");
  WeakRef<Probe> weak_b = b.ref<Probe>();
  // Creation order puts a first, so in frame 2 b is destroyed before its own turn comes. That
  // leaves one "b:step", from frame 1.
  a.on_step = [&](Probe&) {
    if (a.fixed_steps == 2) engine.destroy(b.game_object());
  };
  b.on_step = [&](Probe&) { journal.push_back("b:step"); };
  // The period equals one fixed step, so an invocation would be due in frame 2 as well if b were
  // still live.
  b.invoke_repeating("Tick", 0, 0.02);
  engine.run_steps(2);
  // b was marked at once: no step, no invocation, and the reference reads empty.
  EXPECT_FALSE(weak_b);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "b:step"), 1);
  EXPECT_EQ(journal.back(), "b:destroy");
  EXPECT_EQ(engine.scene()->root().child_count(), 1u);
}

TEST_F(EngineFixture, SceneLoadHappensAtTheEndOfTheFrameAndDestroysTheOldSceneInReverseOrder) {
  Probe& a = add_probe("a");
  Probe& b = add_probe("b");
  a.invoke_repeating("Tick", 0, 0.02);
  bool b_stepped_after_request = false;
  // The request is made in a's step and b's step follows in the same frame, so b still runs and
  // sees the load pending. The hook does not ask again, as a goes away with the old scene.
  a.on_step = [&](Probe&) { engine.load_scene("Table"); };
  b.on_step = [&](Probe&) { b_stepped_after_request = engine.scene_load_pending(); };
  int loads = 0;
  // Added after SetUp() has loaded Menu, so that load is not counted and the expected total is 1.
  engine.add_scene_loaded_listener([&](Scene& s) {
    ++loads;
    EXPECT_EQ(s.name(), "Table");
  });
  engine.step();
  EXPECT_TRUE(b_stepped_after_request);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(engine.scene()->name(), "Table");
  EXPECT_EQ(engine.scene()->build_index(), 1);
  // The last two entries are the teardown. Going back two from the end is valid because the two
  // "created" entries alone make the journal long enough.
  const std::vector<std::string> tail(journal.end() - 2, journal.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"b:destroy", "a:destroy"}));
  EXPECT_EQ(engine.scene()->root().child_count(), 0u);
}

TEST_F(EngineFixture, SceneBuilderObjectsAreCreatedAfterTheWholeSceneIsBuilt) {
  // References wired after add_component must be in place when on_created runs.
  struct Wired : Behaviour {
    // Set by the builder only after add_component() has returned. If on_created() ran inside
    // add_component(), it would still find null here and saw_target would stay false.
    GameObject* target = nullptr;
    bool saw_target = false;
    void on_created() override { saw_target = target != nullptr; }
  };
  Wired* wired = nullptr;
  engine.register_scene("Wired", [&](Scene& s) {
    wired = &s.create_object("w").add_component<Wired>();
    wired->target = &s.create_object("t");
  });
  engine.load_scene("Wired");
  ASSERT_NE(wired, nullptr);
  EXPECT_TRUE(wired->saw_target);
}

TEST_F(EngineFixture, UnknownSceneIsALoggedErrorAndTheSceneStays) {
  LogCapture log;
  engine.load_scene("Nowhere");
  // Only indexes 0 and 1 are registered, so 7 is refused just like an unknown name and Menu
  // remains loaded.
  engine.load_scene(7);
  EXPECT_EQ(engine.scene()->name(), "Menu");
  EXPECT_TRUE(log.contains_substring("Nowhere"));
}

TEST_F(EngineFixture, InstantiateBuildsTheTemplateAndRunsCreationBeforeReturning) {
  engine.register_template("Seat", [&](GameObject& root) {
    root.add_child("frame").add_child("avatar");
    root.add_component<Probe>(&journal, "seat");
  });
  GameObject& players = engine.scene()->create_object("Players");
  players.set_local_position({10, 0, 0});
  // The vector is a world position, not an offset from the parent: with Players at x = 10, world x
  // = 0 needs local x = 0 - 10 = -10.
  GameObject* seat = engine.instantiate("Seat", &players, Vec3{0, 5, 0});
  ASSERT_NE(seat, nullptr);
  EXPECT_EQ(journal, (std::vector<std::string>{"seat:created"}));
  EXPECT_EQ(seat->parent(), &players);
  EXPECT_EQ(seat->world_position(), (Vec3{0, 5, 0}));
  EXPECT_EQ(seat->local_position(), (Vec3{-10, 5, 0}));
  // The path is walked from the seat itself, one child name for each part between slashes.
  EXPECT_NE(seat->find("frame/avatar"), nullptr);
  EXPECT_NE(seat->get_component<Probe>(), nullptr);
  EXPECT_EQ(engine.instantiate("Missing"), nullptr);
}

TEST_F(EngineFixture, WorldPositionFollowsParentPositionAndScale) {
  GameObject& parent = engine.scene()->create_object("parent");
  parent.set_local_position({1, 2, 0});
  parent.set_local_scale({2, 2, 1});
  GameObject& child = parent.add_child("child");
  child.set_local_position({3, 1, 0});
  // The parent's scale applies to the child's offset before the parent's position is added: x is 1
  // + 2 * 3 = 7 and y is 2 + 2 * 1 = 4.
  EXPECT_EQ(child.world_position(), (Vec3{7, 4, 0}));
  GameObject& other = engine.scene()->create_object("other");
  // Passing true keeps the world position, so the local one must be worked out anew for the new
  // parent. The child also leaves the old parent's list.
  child.set_parent(other, true);
  EXPECT_EQ(child.world_position(), (Vec3{7, 4, 0}));
  EXPECT_EQ(parent.child_count(), 0u);
  EXPECT_EQ(other.child(0), &child);
}

TEST_F(EngineFixture, FocusAndPauseReachEveryBehaviour) {
  add_probe("a");
  add_probe("b");
  // Drops the "created" entries so that only the notifications are compared. No step has run, so
  // they also reach behaviours that have not had their first frame.
  journal.clear();
  engine.set_focus(false);
  engine.set_paused(true);
  EXPECT_EQ(journal, (std::vector<std::string>{"a:blur", "b:blur", "a:pause", "b:pause"}));
}

TEST_F(EngineFixture, SlotsAreSeparatePerEngine) {
  Engine other;
  other.register_scene("S", [](Scene&) {});
  other.load_scene(0);
  Probe& here = add_probe("here");
  // A slot is keyed by type within one engine and holds a weak reference, so it does not keep the
  // probe alive and reads null after the destroy below, with no step in between.
  engine.slot<Probe>() = here.ref<Probe>();
  EXPECT_EQ(engine.slot<Probe>().get(), &here);
  EXPECT_EQ(other.slot<Probe>().get(), nullptr);
  engine.destroy(here.game_object());
  EXPECT_EQ(engine.slot<Probe>().get(), nullptr);
}

// --- routines ---

struct FakeRequest {
  // Flipped by hand in the tests; is_done() is what the awaiting routine is resumed on.
  bool done = false;
  bool is_done() const { return done; }
};

// The request is taken by value, so the coroutine keeps its own share while suspended. The vector
// is only referenced and must outlive any resumption.
Routine wait_for_request(std::vector<std::string>& out, std::shared_ptr<FakeRequest> req) {
  out.push_back("sent");
  co_await req;
  out.push_back("reply");
}

// Each wait starts from the step in which the routine last resumed: started at step 0, it
// continues at 50 and then at 50 + 25 = 75.
Routine wait_seconds(std::vector<int64_t>& out, Engine& e) {
  out.push_back(e.step_count());
  co_await WaitSeconds{1.0};
  out.push_back(e.step_count());
  co_await WaitSeconds{0.5};
  out.push_back(e.step_count());
}

TEST_F(EngineFixture, RoutineRunsItsFirstStepInsideStartAndResumesWhenItsRequestCompletes) {
  Probe& p = add_probe("p");
  std::vector<std::string> out;
  auto req = std::make_shared<FakeRequest>();
  p.start_routine(wait_for_request(out, req));
  EXPECT_EQ(out, (std::vector<std::string>{"sent"}));
  // Frames alone must not resume the routine while the request is unfinished; it stays counted as
  // running.
  engine.run_steps(5);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(p.running_routines(), 1u);
  req->done = true;
  engine.step();
  EXPECT_EQ(out, (std::vector<std::string>{"sent", "reply"}));
  EXPECT_EQ(p.running_routines(), 0u);
}

TEST_F(EngineFixture, RoutineWaitsSecondsOnTheEngineClock) {
  Probe& p = add_probe("p");
  std::vector<int64_t> out;
  p.start_routine(wait_seconds(out, engine));
  engine.run_steps(100);
  EXPECT_EQ(out, (std::vector<int64_t>{0, 50, 75}));
}

Routine wait_until_shared(int& hits, std::shared_ptr<bool> gate) {
  // The gate is captured by copy, so the condition owns a share of it for as long as the coroutine
  // lives. The counter is a reference to the test's variable.
  WaitUntil open{[gate, &hits] {
    ++hits;
    return *gate;
  }};
  co_await open;
  ++hits;
}

TEST_F(EngineFixture, RoutineWaitsForAConditionThatOwnsItsState) {
  Probe& p = add_probe("p");
  int hits = 0;
  auto gate = std::make_shared<bool>(false);
  p.start_routine(wait_until_shared(hits, gate));
  engine.run_steps(2);
  *gate = true;
  engine.step();
  // Two checks find the gate shut, the third finds it open, and the line after the wait adds one:
  // 2 + 1 + 1. Starting the routine makes no check of its own.
  EXPECT_EQ(hits, 4);  // checked each frame, then the step after it
  EXPECT_EQ(gate.use_count(), 1);  // the routine's copy is gone with it
}

struct DropCase {
  // Becomes the suffix of the generated test name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  std::function<void(Engine&, GameObject&)> drop;
};

class RoutineDrop : public EngineFixture, public ::testing::WithParamInterface<DropCase> {};

TEST_P(RoutineDrop, RoutineIsDroppedWithoutResumingWhenItsObjectGoes) {
  Probe& p = add_probe("p");
  std::vector<std::string> out;
  auto req = std::make_shared<FakeRequest>();
  p.start_routine(wait_for_request(out, req));
  GetParam().drop(engine, p.game_object());
  // Completed only after the drop: a routine that was still waiting would now resume and add
  // "reply".
  req->done = true;
  engine.run_steps(3);
  EXPECT_EQ(out, (std::vector<std::string>{"sent"}));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RoutineDrop,
    ::testing::Values(DropCase{"destroyed", [](Engine& e, GameObject& o) { e.destroy(o); }},
                      DropCase{"deactivated", [](Engine&, GameObject& o) { o.set_active(false); }},
                      DropCase{"scene_loaded", [](Engine& e, GameObject&) { e.load_scene("Table"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineFixture, RoutineCannotBeStartedTwice) {
  LogCapture log;
  Probe& p = add_probe("p");
  std::vector<std::string> out;
  auto req = std::make_shared<FakeRequest>();
  Routine r = wait_for_request(out, req);
  p.start_routine(std::move(r));
  // The first call took the coroutine out of r, so there is nothing left to run. The body has run
  // once, hence the single "sent".
  p.start_routine(std::move(r));  // moved-from: refused
  EXPECT_EQ(out.size(), 1u);
  EXPECT_TRUE(log.contains_substring("only once"));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(MainLoop, RunsFramesUntilTheEngineIsAskedToQuit) {
  Engine engine(EngineSettings{200});  // 5 ms frames keep this short
  engine.register_scene("S", [](Scene&) {});
  engine.load_scene(0);
  int after = 0;
  run_main_loop(
      engine, [] { return false; },
      [&] {
        // The third call asks for the quit, and step_count() must then be exactly 3: one step per
        // call and no further frame after the request.
        if (++after == 3) engine.quit();
      });
  EXPECT_EQ(engine.step_count(), 3);
  EXPECT_TRUE(engine.quit_requested());
}

}  // namespace
}  // namespace platform
