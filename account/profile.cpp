#include "account/profile.h"

#include "account/web_apis_data.h"
#include "platform/engine.h"

namespace account {

void sign_out_wipe(platform::Engine& engine) {
  end_session(engine);  // needs the id and token the wipe erases
  engine.prefs().delete_all();
  engine.load_scene(0);
}

}  // namespace account
