// The avatar pictures both scenes show, by avatar number: "Avatar0" ...
// The renderer's art is found by these names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/device.h"

namespace scenes {

inline constexpr int kAvatarCount = 8;

inline std::string avatar_picture_name(int number) {
  return "Avatar" + std::to_string(number);
}

inline std::vector<platform::Picture> avatar_pictures() {
  std::vector<platform::Picture> out;
  for (int i = 0; i < kAvatarCount; ++i)
    out.push_back(
        std::make_shared<platform::PictureData>(platform::PictureData{avatar_picture_name(i), {}}));
  return out;
}

}  // namespace scenes
