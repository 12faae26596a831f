// ButtonOnCliCk: gives every button shown under its canvas the click cue.
// Each collection takes its two listeners (rescan, click cue) off the
// buttons of the previous one and puts them on every button active now, so a
// button that appeared since gets the cue once any handled button is pressed.
#pragma once

#include <string_view>
#include <vector>

#include "platform/object.h"
#include "platform/widgets.h"

namespace feedback {

class ButtonOnCliCk : public platform::Behaviour {
 public:
  std::vector<platform::WeakRef<platform::Button>> buttons;  // handled by the last collection
  platform::GameObject* can = nullptr;  // the canvas whose buttons are collected

  void GetButton();

  void on_first_frame() override;
  void on_destroy() override;
  std::string_view class_name() const override { return "ButtonOnCliCk"; }

 private:
  void release();
  struct Ids {
    platform::Event<>::Id rescan = 0;
    platform::Event<>::Id sound = 0;
  };
  std::vector<Ids> ids_;  // the listeners put on buttons[i]
};

}  // namespace feedback
