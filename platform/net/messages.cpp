#include "platform/net/messages.h"

namespace platform::net {

const char* refusal_text(RefusalCode code) {
  switch (code) {
    case RefusalCode::name_taken:
      return "A room with this name already exists.";
    case RefusalCode::room_full:
      return "The room is full.";
    case RefusalCode::no_such_room:
      return "No room with this name exists.";
    case RefusalCode::closed:
      return "The room is closed.";
    case RefusalCode::bad_request:
      return "The request is not valid.";
    case RefusalCode::already_in_room:
      return "Already in a room.";
  }
  return "Refused.";
}

}  // namespace platform::net
