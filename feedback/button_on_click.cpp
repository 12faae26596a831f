/*
 * Keeps two click listeners on each collected button: one collects the canvas again, the other
 * plays the cue. Collecting starts by removing the previous listeners, so repeated clicks do not
 * pile them up.
 */
#include "feedback/button_on_click.h"

#include "feedback/sound_vibration_manager.h"
#include "platform/engine.h"

namespace feedback {

void ButtonOnCliCk::on_first_frame() {
  GetButton();
}

void ButtonOnCliCk::on_destroy() {
  release();
}

// buttons[i] and ids_[i] belong together, so both lists are filled and cleared in step.
void ButtonOnCliCk::release() {
  for (size_t i = 0; i < buttons.size(); ++i) {
    platform::Button* b = buttons[i].get();
    if (!b) continue;  // gone with its object: nothing left to take off
    b->on_click().remove_listener(ids_[i].rescan);
    b->on_click().remove_listener(ids_[i].sound);
  }
  buttons.clear();
  ids_.clear();
}

void ButtonOnCliCk::GetButton() {
  release();
  if (!can || can->is_destroyed()) return;
  // Walks the whole canvas; inactive subtrees are left out. Once per click.
  auto self = ref<ButtonOnCliCk>();
  platform::Engine* e = &engine();
  for (platform::Button* b : can->get_components_in_children<platform::Button>()) {
    if (b->is_destroyed()) continue;
    Ids ids;
    ids.rescan = b->on_click().add_listener([self] {
      if (ButtonOnCliCk* s = self.get()) s->GetButton();
    });
    // Looks the manager up at click time, so the cue goes to the current instance, or nowhere if
    // there is none.
    ids.sound = b->on_click().add_listener([e] {
      if (SoundVibrationManager* m = SoundVibrationManager::ins(*e).get())
        m->PlaySound(m->buttonSound);
    });
    buttons.push_back(b->ref<platform::Button>());
    ids_.push_back(ids);
  }
}

}  // namespace feedback
