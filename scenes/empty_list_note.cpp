#include "scenes/empty_list_note.h"

namespace scenes {

void EmptyListNote::on_fixed_step() {
  if (!list || !label) return;
  bool any = false;  // linear in the entries; at most 20
  for (size_t i = 0; i < list->child_count() && !any; ++i) any = list->child(i)->active_self();
  const std::string& want = any ? std::string() : note;
  if (label->text() != want) label->set_text(want);
}

}  // namespace scenes
