// PokerMenu: the lobby counts and table list, play now (join the first
// matching room or make one), joining from the list, and the room service's
// notifications while the menu is loaded.
#include <set>

#include "menu/poker_menu.h"
#include "platform/engine.h"
#include "platform/json/json.h"
#include "platform/log.h"
#include "platform/widgets.h"

namespace menu {

using platform::log_debug;
using platform::log_warning;

namespace {

constexpr size_t kNameChars = 32;  // what a list entry shows of a room name
constexpr size_t kBootChars = 12;  // ... and of its "type"
constexpr const char* kRoomPrefix = "Poker Table ";

// Column k of a list entry shows its text in the column's first child.
platform::Label* column_label(platform::GameObject& entry, size_t k) {
  // A missing column, a missing text child or a child without a Label all end in null, so callers
  // test the result before they write or read.
  platform::GameObject* column = entry.child(k);
  platform::GameObject* text = column ? column->child(0) : nullptr;
  return text ? text->get_component<platform::Label>() : nullptr;
}

}  // namespace

// The text form is shared by the table list and by play now's boot comparison, so the integer 300
// and the string "300" count as equal there. A null pointer gives an empty text, which lets
// callers pass a property that was not found.
std::string property_text(const platform::net::Value* value) {
  if (!value) return {};
  if (auto* i = std::get_if<int32_t>(value)) return std::to_string(*i);
  if (auto* s = std::get_if<std::string>(value)) return *s;
  if (auto* b = std::get_if<bool>(value)) return *b ? "True" : "False";
  if (auto* f = std::get_if<float>(value)) return fmt::format("{}", *f);
  return {};
}

// The argument is the index of the chosen dropdown line. An index outside 0 to 2 gives 0.
int PokerMenu::seat_limit(int choice) {
  switch (choice) {
    case 0:
      return 4;
    case 1:
      return 6;
    case 2:
      return 8;
  }
  return 0;
}

std::string PokerMenu::boot_label(float value) {
  // The unrounded product, shortest decimal form: 3 gives "300", 2.5 gives "250".
  return fmt::format("Minimum boot : {}/1000", value * static_cast<float>(kBootStep));
}

// Without a network client the labels and the list keep what they last showed. The widgets are
// tested one by one, so a missing label does not stop the rest from being filled.
void PokerMenu::TableAndPlayerCount() {
  platform::net::NetClient* c = net();
  if (!c) return;
  if (playerCountMain) playerCountMain->set_text(std::to_string(c->player_count()) + " Players");
  if (tableCountMain) tableCountMain->set_text(std::to_string(c->room_count()) + " Tables");
  if (!lobbyflexPanel) return;
  // Every entry is hidden first, so entries left from a longer list vanish when rooms close.
  for (size_t i = 0; i < lobbyflexPanel->child_count(); ++i)
    lobbyflexPanel->child(i)->set_active(false);
  // Rooms beyond the list's entries are left out.
  const auto& rooms = c->room_list();
  const size_t shown = std::min(rooms.size(), lobbyflexPanel->child_count());
  for (size_t i = 0; i < shown; ++i) {
    const platform::net::RoomListEntry& room = rooms[i];
    platform::GameObject& entry = *lobbyflexPanel->child(i);
    entry.set_active(true);
    // The entry carries the whole room name because OnRoomJoinFromList joins by it; the label
    // below may hold a shortened one.
    entry.set_name(room.name);
    auto type = room.props.find("type");
    if (auto* l = column_label(entry, 0)) l->set_text(shown_text(room.name, kNameChars));
    // OnRoomJoinFromList parses this "players/seats" text again, so a change of its form must be
    // made in both places.
    if (auto* l = column_label(entry, 1))
      l->set_text(std::to_string(room.players) + "/" + std::to_string(room.max_players));
    if (auto* l = column_label(entry, 2))
      l->set_text(shown_text(property_text(type == room.props.end() ? nullptr : &type->second),
                             kBootChars));
  }
}

void PokerMenu::OnPlayNowPanel() {
  if (playnowPanel) playnowPanel->set_active(true);
  if (minBootSlider) minBootSlider->set_value(1);
  // Called directly, so the text matches the slider without depending on the slider to report the
  // change. The seat dropdown is left as the player set it.
  OnMinBootSliderChange();
}

void PokerMenu::OnMinBootSliderChange() {
  if (minBootSlider && minBootText) minBootText->set_text(boot_label(minBootSlider->value()));
}

// Looks through the listed rooms in order and joins the first that fits; if none fits, it draws a
// free table name and makes a room.
void PokerMenu::OnRoomJoinFromPlaynow() {
  platform::net::NetClient* c = net();
  if (!c) return;
  const int seats = seat_limit(maxPlayerDropdown ? maxPlayerDropdown->value() : 0);
  const float value = minBootSlider ? minBootSlider->value() : 1;
  // The cast comes before the product, so the boot is a whole multiple of kBootStep: 2.7 becomes
  // 2, then 200.
  const int32_t boot = static_cast<int32_t>(value) * kBootStep;  // whole part, toward zero
  platform::net::RoomOptions options;
  options.max_players = static_cast<uint8_t>(seats);
  options.props["type"] = boot;
  // Listing "type" here lets other clients see the boot in their room lists, where the search
  // below and the table list read it.
  options.lobby_props = {"type"};

  const std::string boot_text = std::to_string(boot);
  for (const platform::net::RoomListEntry& room : c->room_list()) {
    auto type = room.props.find("type");
    if (type == room.props.end() || property_text(&type->second) != boot_text) continue;
    // The size must be equal, not just large enough: an eight-seat room is passed over when six
    // seats are asked for.
    if (room.max_players != seats || room.players >= seats) continue;
    log_debug("menu: joining {} (boot {}, {} seats)", room.name, boot, seats);
    c->join_room(room.name);
    // The search ends with the request. A refusal arrives later in on_join_room_failed, and no
    // room is made in its place.
    return;
  }

  std::set<std::string, std::less<>> taken;
  for (const platform::net::RoomListEntry& room : c->room_list()) taken.insert(room.name);
  // Both ends of the range count, hence the 1: numbers 1000 to 9998 would give 8999 names.
  constexpr size_t kNames = kLastRoomNumber - kFirstRoomNumber + 1;
  // Stays 0 when fewer rooms are listed than there are names, since some name must then be free
  // and the count can be skipped. Rooms with other names can fill the list without using up a
  // number.
  size_t numbers_taken = 0;
  // Drawing again while a name is taken ends only if some name is free.
  for (int n = kFirstRoomNumber; taken.size() >= kNames && n <= kLastRoomNumber; ++n)
    numbers_taken += taken.count(kRoomPrefix + std::to_string(n));
  if (numbers_taken == kNames) {
    platform::log_error("menu: every table name is taken; no table made");
    return;
  }
  std::string name;
  // The list may be out of date, so a name that looks free here can still be refused by the
  // service; on_create_room_failed handles that.
  do {
    name = kRoomPrefix +
           std::to_string(engine().random().uniform_int(kFirstRoomNumber, kLastRoomNumber));
  } while (taken.count(name));
  log_debug("menu: making {} (boot {}, {} seats)", name, boot, seats);
  c->create_room(name, std::move(options));
}

// Takes the counts from the entry's own label: "2/6" splits at the slash into 2 players and 6
// seats. A text without a slash, with a second slash or with a side that is no number is logged
// and ignored.
void PokerMenu::OnRoomJoinFromList(platform::GameObject& entry) {
  platform::Label* label = column_label(entry, 1);
  const std::string text = label ? label->text() : std::string();
  const size_t slash = text.find('/');
  const auto players =
      slash == std::string::npos ? std::nullopt : platform::to_int32(text.substr(0, slash));
  const auto seats = slash == std::string::npos || text.find('/', slash + 1) != std::string::npos
                         ? std::nullopt
                         : platform::to_int32(text.substr(slash + 1));
  if (!players || !seats) {
    log_warning("menu: table list entry '{}' does not read players/seats: '{}'", entry.name(),
                text);
    return;
  }
  if (*players >= *seats) return;  // full: nothing to say
  if (platform::net::NetClient* c = net()) {
    log_debug("menu: joining {} from the list", entry.name());
    c->join_room(entry.name());
  }
}

// --- notifications ---

void PokerMenu::on_connected_to_master() {
  log_debug("menu: connected to the room service; joining the lobby");
  if (platform::net::NetClient* c = net()) c->join_lobby();
}

// Runs for the client that made the room. Those who join later are brought to the table by the
// room's scene synchronisation, which is why on_joined_room loads nothing.
void PokerMenu::on_created_room() {
  log_debug("menu: table made; loading {}", SceneNameGame);
  if (platform::net::NetClient* c = net()) c->load_scene_synced(SceneNameGame);
}

void PokerMenu::on_joined_room() {
  platform::net::NetClient* c = net();
  log_debug("menu: joined {}", c && c->room() ? c->room()->name : std::string());
}

// The player sees a fixed sentence, and the service's own text goes to the log; a failed join
// shows that text in the dialog too.
void PokerMenu::on_create_room_failed(int32_t code, const std::string& text) {
  SetErrorDialog("Error: Can't create room (room name maybe already used).");
  log_warning("menu: table not made ({}): {}", code, text);
}

void PokerMenu::on_join_room_failed(int32_t code, const std::string& text) {
  SetErrorDialog("Error: Can't join room (full or unknown room name). " + text);
  log_warning("menu: table not joined ({}): {}", code, text);
}

void PokerMenu::on_disconnected(const std::string& cause) {
  log_warning("menu: disconnected from the room service: {}", cause);
}

void PokerMenu::on_connection_failed(const std::string& cause, const std::string& address) {
  log_warning("menu: cannot reach the room service at {}: {}", address, cause);
}

}  // namespace menu
