// A note in place of an empty list (no tables open, nobody ranked yet), so
// that a list panel never shows bare column headings.
#pragma once

#include <string>
#include <string_view>

#include "platform/object.h"
#include "platform/widgets.h"

namespace scenes {

class EmptyListNote : public platform::Behaviour {
 public:
  const platform::GameObject* list = nullptr;  // scene: the entries are its children
  platform::Label* label = nullptr;            // scene
  std::string note;                            // shown while no entry is

  void on_fixed_step() override;
  std::string_view class_name() const override { return "EmptyListNote"; }
};

}  // namespace scenes
