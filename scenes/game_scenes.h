// The build's scenes, in build order: "Menu" is number 0 (sign-out and a
// finished table load it by number), "Table" number 1.
#pragma once

#include <string>

#include "platform/engine.h"

namespace scenes {

struct GameSceneSettings {
  // Where both scenes' account clients post: base URL and API path; empty:
  // the account client's own default (POKER_ACCOUNTS_URL).
  std::string api_url;
};

// Registers the seat template and both scenes on an engine that has none yet.
void register_game_scenes(platform::Engine& engine, const GameSceneSettings& settings);

}  // namespace scenes
