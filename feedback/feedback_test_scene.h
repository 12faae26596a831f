// A small scene for the feedback tests: the sound manager, its two settings
// buttons and a canvas of buttons handled by ButtonOnCliCk, with the engine's
// silent audio output recording what plays.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feedback/button_on_click.h"
#include "feedback/sound_setup.h"
#include "platform/audio.h"
#include "platform/engine.h"
#include "platform/widgets.h"

namespace feedback::testing {

// The name is all the tests need: picture_on reads it back to tell "on" from "off".
inline platform::Picture picture(const char* name) {
  return std::make_shared<platform::PictureData>(platform::PictureData{name, {}});
}

// Only builds and wires the objects. The manager's pictures and buttons and the collector's canvas
// must be set here, because their first frame already uses them.
inline void build_sound_scene(platform::Scene& scene) {
  auto& canvas = scene.create_object("Canvas");
  auto& m = add_sound_manager(scene.create_object("SoundVibrationManager"));
  m.onSprite = picture("on");
  m.offSprite = picture("off");
  auto button = [](platform::GameObject& parent, const char* name) -> platform::Button& {
    auto& o = parent.add_child(name);
    o.add_component<platform::Image>();
    return o.add_component<platform::Button>();
  };
  m.soundButton = &button(canvas, "SoundButton");
  m.vibrateButton = &button(canvas, "VibrateButton");
  // The click handlers run long after this function returns, so they refer to objects of the
  // scene, not to its locals.
  SoundVibrationManager* mp = &m;
  m.soundButton->on_click().bind([mp] { mp->ToggleSound(); });
  m.vibrateButton->on_click().bind([mp] { mp->ToggleVibration(); });
  auto& popup = canvas.add_child("Popup");
  // Hidden before the first collection, which therefore finds four buttons and leaves out "Ok".
  popup.set_active(false);
  button(popup, "Ok").on_click().bind([&popup] { popup.set_active(false); });
  platform::GameObject* popup_p = &popup;
  button(canvas, "Open").on_click().bind([popup_p] { popup_p->set_active(true); });
  button(canvas, "Plain");
  auto& clicks = scene.create_object("ButtonOnCliCk").add_component<ButtonOnCliCk>();
  clicks.can = &canvas;
}

class FeedbackTest : public ::testing::Test {
 protected:
  // Starts with a new preference store, so both settings are missing and the first frame turns
  // them on. The scene is only registered here; nothing exists until start().
  FeedbackTest() {
    engine.set_prefs(std::make_unique<platform::MemoryPrefStore>());
    engine.register_scene("Sounds", build_sound_scene);
  }
  // Loading builds the scene, and the step then reads the settings and puts the listeners on the
  // buttons. The accessors below need this call first, since they dereference what they find
  // without a null check.
  void start() {
    engine.load_scene("Sounds");
    engine.step();  // first frames
  }
  platform::SilentAudio& audio() { return static_cast<platform::SilentAudio&>(engine.audio()); }
  SoundVibrationManager& manager() { return *SoundVibrationManager::ins(engine).get(); }
  ButtonOnCliCk& clicks() {
    return *engine.scene()->find("ButtonOnCliCk")->get_component<ButtonOnCliCk>();
  }
  // The path is relative to the canvas, as in "Popup/Ok", and must name an object with a button.
  platform::Button& button(const char* path) {
    return *engine.scene()->find(std::string("Canvas/") + path)->get_component<platform::Button>();
  }
  std::string picture_on(const char* path) {
    auto& p = engine.scene()
                  ->find(std::string("Canvas/") + path)
                  ->get_component<platform::Image>()
                  ->picture();
    // No picture gives an empty name instead of a failure.
    return p ? p->name : "";
  }
  // The clip names started since the last clear, in order (stops left out).
  std::vector<std::string> started() {
    std::vector<std::string> out;
    for (auto& p : audio().log())
      if (!p.clip.empty()) out.push_back(p.clip);
    return out;
  }
  // Counts exact name matches since the last clear; each comparison adds 0 or 1.
  size_t count(const std::string& clip) {
    size_t n = 0;
    for (auto& p : audio().log()) n += p.clip == clip;
    return n;
  }

  platform::Engine engine;
};

}  // namespace feedback::testing
