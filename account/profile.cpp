#include "account/profile.h"

#include "platform/engine.h"

namespace account {

void sign_out_wipe(platform::Engine& engine) {
  engine.prefs().delete_all();
  engine.load_scene(0);
}

}  // namespace account
