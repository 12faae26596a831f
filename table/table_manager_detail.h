// Small helpers shared by the files of the table controller.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "cards/card_date.h"
#include "platform/engine.h"
#include "table/table_services.h"

namespace table::detail {

inline bool contains(const std::vector<int32_t>& v, int32_t x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}
// Sorts its own copy, so that equal ids become neighbours while the caller's order stays as it
// was.
inline bool has_repeats(std::vector<int32_t> v) {
  std::sort(v.begin(), v.end());
  return std::adjacent_find(v.begin(), v.end()) != v.end();
}
inline void play(platform::Engine& e, SoundCue cue) {
  if (FeedbackPlayer* f = feedback_of(e)) f->PlaySound(cue);
}
// A null card becomes "FF", which is a valid code on the wire, so the field is not left empty.
inline std::string code_of(const cards::CardDetail* c) {
  return c ? c->cardValue : "FF";
}

}  // namespace table::detail
