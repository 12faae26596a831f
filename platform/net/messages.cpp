/*
 * Turns refusal codes and request kinds into fixed English texts, and checks texts for well-formed
 * UTF-8. Both text checks walk the string through one strict decoder, so they agree on what is
 * malformed; the plain check then also refuses control characters. An empty text passes both.
 */
#include "platform/net/messages.h"

namespace platform::net {

const char* refusal_text(RefusalCode code) {
  // There is no default case, so a compiler can warn when a new code has no text. A number outside
  // the enum gets the general text at the end.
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
    case RefusalCode::bad_text:
      return "A name or text is not valid UTF-8 or holds control characters.";
    case RefusalCode::not_permitted:
      return "Only the object's owner or the master client may do this.";
    case RefusalCode::over_limit:
      return "The request is over one of the server's limits.";
  }
  return "Refused.";
}

const char* refused_request_name(RefusedRequest r) {
  switch (r) {
    case RefusedRequest::create:
      return "room creation";
    case RefusedRequest::join:
      return "room join";
    case RefusedRequest::instantiate:
      return "object creation";
    case RefusedRequest::destroy:
      return "object destruction";
    case RefusedRequest::rpc:
      return "call unit";
    case RefusedRequest::stream:
      return "stream write";
    case RefusedRequest::load_scene:
      return "scene load";
  }
  return "request";
}

namespace {

// Decodes the character at text[i]; -1 when it is malformed. Moves i past it.
int32_t next_char(std::string_view text, size_t& i) {
  // i must be below text.size(). At least one byte is consumed even on failure, so the callers'
  // loops need no step of their own.
  const auto b0 = static_cast<uint8_t>(text[i++]);
  if (b0 < 0x80) return b0;
  int len = 0;
  int32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  // Each further byte adds six bits. For E2 99 A0, cp goes from 0x2 to 0x99 to 0x2660.
  for (int k = 0; k < len; k++) {
    if (i >= text.size()) return -1;
    const auto b = static_cast<uint8_t>(text[i++]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  // min catches overlong forms: C0 AF decodes to 0x2F, which is below 0x80 and should have taken
  // one byte.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

}  // namespace

bool valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();)
    if (next_char(text, i) < 0) return false;
  return true;
}

bool plain_text(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const int32_t c = next_char(text, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;  // malformed (-1) or a control
  }
  return true;
}

}  // namespace platform::net
