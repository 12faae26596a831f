/*
 * Gives each sound cue its printable name and looks up the account and feedback services in an
 * engine's slots. The lookups hand out bare pointers without ownership, null when nothing is
 * installed, so test the result before use.
 */
#include "table/table_services.h"

namespace table {

std::string_view cue_name(SoundCue cue) {
  switch (cue) {
    case SoundCue::buttonSound:
      return "buttonSound";
    case SoundCue::bootChips:
      return "bootChips";
    case SoundCue::callChips:
      return "callChips";
    case SoundCue::checkSound:
      return "checkSound";
    case SoundCue::cardFold:
      return "cardFold";
    case SoundCue::winSound:
      return "winSound";
    case SoundCue::turnSound:
      return "turnSound";
    case SoundCue::cardReveling:
      return "cardReveling";
    case SoundCue::cardShuffling:
      return "cardShuffling";
  }
  // Reached only by a value outside the enumerators, since each one returns above.
  return "?";
}

AccountReporter* account_of(platform::Engine& engine) {
  return engine.slot<AccountReporter>().get();
}
FeedbackPlayer* feedback_of(platform::Engine& engine) {
  return engine.slot<FeedbackPlayer>().get();
}

}  // namespace table
