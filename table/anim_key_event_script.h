// Relays the key frames of the card animations: the community card reveal to
// the table, the hole-card show and reset to the seat that holds the image.
#pragma once

#include "platform/object.h"

namespace table {

class AnimKeyEventScript : public platform::Behaviour {
 public:
  void OnCommonCardAnimation();
  void OnPlayerCardAnime();
  void OnPlayerCardResate();

  const platform::MethodTable& methods() const override;
  std::string_view class_name() const override { return "AnimKeyEventScript"; }
};

}  // namespace table
