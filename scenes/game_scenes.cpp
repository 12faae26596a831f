/*
 * Registers the menu, the seat template and the table, in that order, because scenes are numbered
 * as they are registered. Each scene builder holds its own copy of the settings, so the caller's
 * struct need not outlive the call.
 */
#include "scenes/game_scenes.h"

#include "account/web_apis_data.h"
#include "platform/log.h"
#include "scenes/menu_scene.h"
#include "scenes/table_scene.h"

namespace scenes {

void register_game_scenes(platform::Engine& engine, const GameSceneSettings& settings) {
  // A used engine is only logged; registration still goes ahead.
  if (engine.scene_index(kMenuScene) >= 0 || !engine.scene_name(0).empty())
    platform::log_error("scenes: the engine already has scenes; the menu may not be number 0");
  engine.register_scene(kMenuScene, [settings](platform::Scene& s) {
    build_menu_scene(s, MenuSceneOptions{settings.api_url});
  });
  register_seat_template(engine);
  engine.register_scene(kTableScene, [settings](platform::Scene& s) {
    build_table_scene(s);
    // The table's account client reports to the same service as the menu's.
    if (platform::GameObject* o = s.find("WebApisData"))
      if (auto* api = o->get_component<account::WebApisData>(); api && !settings.api_url.empty())
        api->server_url = settings.api_url;
  });
}

}  // namespace scenes
