/*
 * Turns menu actions into form posts to the account service and writes the replies into the local
 * profile and the menu. A request routine fills the shared form, posts it, waits, and hands the
 * reply to a step that checks the fields it needs before it stores them. Chip and game-count
 * changes take another path: they are recorded in the outbox first, and one sender routine
 * delivers them in turn, retrying until each is settled. A balance from the service is combined
 * with what is still queued, using a mark taken just before the post. A sign-out joins the same
 * queue when changes are waiting.
 */
#include "account/web_apis_data.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "account/outbox.h"
#include "account/services.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "platform/widgets.h"

namespace account {

using platform::JsonValue;
using platform::log_debug;
using platform::log_error;
using platform::log_warning;
using platform::Routine;

namespace {

constexpr const char* kDone = "True";  // the done flag, as logged when a reply step runs
// In seconds. The waits after repeated failures run 1, 2, 4, 8, 16, 32 and then stay at 60.
constexpr double kMaxRetryDelay = 60;

// Goes by the body alone: a reply with an HTTP error status is still handed on if it parses. When
// it does not, the log prefers the transport's error to the parser's.
std::optional<JsonValue> parse_reply(const platform::HttpRequest& r, std::string_view what) {
  std::string error;
  auto doc = JsonValue::parse(r.text(), &error);
  if (!doc) log_warning("account: {} reply ignored: {}", what, r.failed() ? r.error() : error);
  return doc;
}

// A null object and an absent key both read as empty, so callers that must tell them apart ask
// get() themselves.
std::string plain_or_empty(const JsonValue* v, std::string_view key) {
  if (!v) return {};
  return v->plain(key).value_or(std::string());
}

// The service's text in a form's message line, shown as written: markup in
// it is not applied.
void set_label(platform::Label* label, std::string_view text) {
  if (label) label->set_text(platform::rich_text_escape(text));
}

// Panels are optional; one that is not set is skipped.
void set_active(platform::GameObject* panel, bool active) {
  if (panel) panel->set_active(active);
}

// All or nothing: the first missing field or bad number ends the reading with its reason in `why`,
// so a caller never stores half an account. A missing token is no error and reads as empty.
std::optional<AccountData> read_account(const JsonValue* data, bool with_player_id,
                                        std::string& why) {
  if (!data || !data->is_object()) {
    why = "no data object";
    return std::nullopt;
  }
  AccountData a;
  std::vector<const char*> texts = {"Username", "Gender", "Age"};
  if (with_player_id) texts.push_back("PlayerID");
  for (const char* k : texts) {
    if (!data->get(k)) {
      why = std::string("no \"") + k + "\"";
      return std::nullopt;
    }
  }
  const std::pair<const char*, int32_t*> numbers[] = {{"AvtarId", &a.n.avatar},
                                                      {"Chips", &a.n.chips},
                                                      {"Star", &a.n.star},
                                                      {"HandsPlayed", &a.n.hands_played},
                                                      {"HandsWon", &a.n.hands_won}};
  // `text` separates the two failures: an absent number is "missing", while 3000000000 is there
  // but does not fit 32 bits.
  for (const auto& [k, out] : numbers) {
    auto text = data->plain(k);
    auto v = text ? platform::to_int32(*text) : std::nullopt;
    if (!v) {
      why = std::string("\"") + k + (text ? "\" is not a 32-bit whole number" : "\" missing");
      return std::nullopt;
    }
    *out = *v;
  }
  // None of these get() calls can return null, because the loop over `texts` has already returned
  // for an absent key.
  a.username = data->get("Username")->plain();
  a.gender = data->get("Gender")->plain();
  a.age = data->get("Age")->plain();
  if (with_player_id) a.player_id = data->get("PlayerID")->plain();
  a.token = plain_or_empty(data, "Token");
  return a;
}

// Halves go to the even neighbour.
float round_half_even(float x) {
  // 2.5 gives lo 2 and diff 0.5, and 2 is even, so the result is 2; 3.5 gives lo 3, which is odd,
  // so 4. The test is "not 0" because fmod of a negative odd number is -1: -0.5 has lo -1 and
  // rounds up to 0.
  const float lo = std::floor(x);
  const float diff = x - lo;
  float r = lo;
  if (diff > 0.5f || (diff == 0.5f && std::fmod(lo, 2.0f) != 0)) r = lo + 1;
  return r + 0.0f;  // no "-0"
}

// The cast is needed because isspace is undefined for negative values, which a plain char can hold
// for bytes above 127.
bool blank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Where the JSON value starting at `i` ends: after a string's closing quote,
// a container's closing bracket (counted, not recursed), or a bare word. A
// value cut short ends with the text.
size_t value_end(std::string_view s, size_t i) {
  auto string_end = [&](size_t k) {  // k at the opening quote
    // A backslash takes the next character with it, so an escaped quote does not end the string.
    for (++k; k < s.size() && s[k] != '"'; ++k)
      if (s[k] == '\\') ++k;
    // Without a closing quote k stands at the end, or one past it after a final backslash, hence
    // the cap.
    return std::min(k + 1, s.size());
  };
  if (i >= s.size()) return i;
  if (s[i] == '"') return string_end(i);
  if (s[i] == '{' || s[i] == '[') {
    // The first character is an opening bracket, so depth is at least 1 before it is first lowered
    // and cannot wrap. Both kinds of bracket share the one count.
    size_t depth = 0;
    for (size_t k = i; k < s.size(); ++k) {
      if (s[k] == '"') {
        // Strings are jumped whole, so brackets inside them do not count. The loop's own ++k makes
        // up for the 1 taken off.
        k = string_end(k) - 1;
      } else if (s[k] == '{' || s[k] == '[') {
        ++depth;
      } else if ((s[k] == '}' || s[k] == ']') && --depth == 0) {
        return k + 1;
      }
    }
    return s.size();
  }
  // A delimiter standing right at `i` gives `i` back, which redact_tokens reads as no value.
  size_t k = i;
  while (k < s.size() && !blank(s[k]) && s[k] != ',' && s[k] != '}' && s[k] != ']') ++k;
  return k;
}

}  // namespace

// Prepares text for the log in two passes: first the value of each member named "token", then the
// given token wherever else it stands. It scans rather than parses, so a reply that is cut short
// or is not JSON at all is handled too.
std::string redact_tokens(std::string_view text, std::string_view token) {
  static constexpr std::string_view kKey = "\"token\"";  // any case
  static constexpr std::string_view kRedacted = "<redacted>";
  auto key_at = [&](size_t p) {
    if (p + kKey.size() > text.size()) return false;
    // Only the text is folded to lower case, so kKey itself must stay lower case.
    for (size_t k = 0; k < kKey.size(); ++k)
      if (std::tolower(static_cast<unsigned char>(text[p + k])) != kKey[k]) return false;
    return true;
  };
  // The value of every "Token" member. Each step copies the text up to where
  // it resumes, so the output never holds a placeholder the search meets again.
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t p = text.find('"'); p != std::string_view::npos; p = text.find('"', p)) {
    if (!key_at(p)) {
      ++p;
      continue;
    }
    size_t i = p + kKey.size();
    while (i < text.size() && blank(text[i])) ++i;
    // No colon follows, so the word was a value and not a member name. The search goes on from
    // `i`, where a quote may itself open the next name.
    if (i >= text.size() || text[i] != ':') {
      p = i;
      continue;
    }
    ++i;
    while (i < text.size() && blank(text[i])) ++i;
    const size_t end = value_end(text, i);
    if (end > i) {
      // For {"Token":"abc","x":1} this copies {"Token": and then adds the quoted placeholder;
      // copying resumes at the comma. A bare value such as 123 gets the placeholder without
      // quotes.
      out.append(text.substr(copied, i - copied));
      out += text[i] == '"' ? "\"<redacted>\"" : kRedacted;
      copied = end;
    }
    p = end;
  }
  out.append(text.substr(copied));
  // The given token wherever it stands, as it is and as it reads inside a
  // JSON string; short ones would match by chance.
  if (token.size() < 8) return out;
  // Builds a new string, so placeholders already written are not searched again. The needle must
  // not be empty, or the search would stand still; the length test above rules that out.
  auto replace_all = [&](std::string_view needle) {
    std::string result;
    result.reserve(out.size());
    size_t from = 0;
    for (size_t p = out.find(needle); p != std::string::npos; p = out.find(needle, from)) {
      result.append(out, from, p - from);
      result += kRedacted;
      from = p + needle.size();
    }
    result.append(out, from);
    out = std::move(result);
  };
  replace_all(token);
  const std::string quoted = platform::json_quote(token);
  // Strips the outer quotes that json_quote adds. A token holding a quote stands in a JSON body
  // with a backslash before it, a form the plain search would not match.
  const std::string_view escaped = std::string_view(quoted).substr(1, quoted.size() - 2);
  if (escaped != token) replace_all(escaped);
  return out;
}

WebApisData::WebApisData() : server_url(account_base_url() + std::string(kApiPath)) {}

platform::WeakRef<WebApisData>& WebApisData::_ins(platform::Engine& engine) {
  return engine.slot<WebApisData>();
}

const platform::MethodTable& WebApisData::methods() const {
  // invoke_repeating is given CheckInterNet as text, so that text and the name here must stay the
  // same.
  static const auto t = platform::MethodTable::of<WebApisData>(
      {{"CheckInterNet", &WebApisData::CheckInterNet}, {"QuitApp", &WebApisData::QuitApp}});
  return t;
}

void WebApisData::on_created() {
  // The first live client keeps the slot. The slot is weak, so once that client is destroyed the
  // next one created can take it.
  auto& slot = _ins(engine());
  if (!slot) slot = ref<WebApisData>();
}

void WebApisData::on_first_frame() {
  // The repeated check also keeps the outbox going: a sender that has stopped is started again by
  // a later check.
  invoke_repeating("CheckInterNet", 0, 1);
}

void WebApisData::CheckInterNet() {
  if (engine().device().reachability() == platform::Reachability::not_reachable) {
    set_active(NoInternetPanel, true);
  } else {
    log_debug("InternetIsOn");
  }
  kick_outbox();  // leftovers of an earlier run, or a retry that found no route
}

void WebApisData::QuitApp() {
  engine().quit();
}

Profile WebApisData::profile() const {
  return Profile(engine().prefs());
}

// Looked up on each call because the services can vanish; null covers both missing services and
// services without an outbox.
OutboxStore* WebApisData::outbox() const {
  auto* s = account_services(engine());
  return s ? s->outbox : nullptr;
}

// A store that cannot be read counts as having nothing to send, so OnGetUserData goes on instead
// of waiting for it.
bool WebApisData::outbox_sendable(const std::string& player_id) const {
  auto* box = outbox();
  if (!box) return false;
  try {
    return box->has_sendable(player_id);
  } catch (const std::exception& e) {
    log_error("account: cannot read the outbox: {}", e.what());
    return false;
  }
}

// Taken just before a post, so that store_balance can tell which chip changes were recorded while
// the request was away.
int64_t WebApisData::outbox_mark() const {
  auto* box = outbox();
  return box ? box->mark() : 0;
}

std::shared_ptr<platform::HttpRequest> WebApisData::post_form() {
  auto* s = account_services(engine());
  if (!s || !s->transport) {
    // Only the first field is logged, which is the method name in every form built here; later
    // fields can hold a password or a token.
    log_error("account: no HTTP transport; {} not sent",
              form.fields().empty() ? "" : form.fields()[0].value);
    // The caller still gets a request, already failed, and can await it and read its error like
    // any other.
    auto r = std::make_shared<platform::HttpRequest>();
    r->fail("no transport");
    return r;
  }
  return s->transport->post_form(server_url, form);
}

void WebApisData::add_token() {
  form.add_field("Token", profile().token());
}

void WebApisData::set_player_name(const std::string& name) {
  auto* s = account_services(engine());
  if (s && s->player_name) s->player_name->set_local_player_name(name);
}

// --- the routine factories ---

Routine WebApisData::OnRegister(std::string em, std::string pw, std::string un) {
  // Taken before the wait and tested after it: the client can be destroyed meanwhile, for instance
  // with its scene, and its members must not be touched then. The other routines that wait do the
  // same.
  auto self = ref<WebApisData>();
  // All routines share this member. Each one refills it from scratch and posts it without a wait
  // in between, so the fields of two requests cannot mix.
  form = platform::Form();
  form.add_field("method", "registration");
  form.add_field("Email", em);
  form.add_field("Username", un);
  form.add_field("Password", pw);
  const int64_t mark = outbox_mark();
  auto request = post_form();
  co_await request;
  if (self) registration_reply(*request, mark);
}

// The texts are taken by value because the routine outlasts the call, and the caller's strings may
// be gone when it resumes.
Routine WebApisData::OnLogin(std::string em, std::string pw) {
  auto self = ref<WebApisData>();
  form = platform::Form();
  form.add_field("method", "login");
  form.add_field("Email", em);
  form.add_field("Password", pw);
  const int64_t mark = outbox_mark();
  auto request = post_form();
  co_await request;
  if (self) login_reply(*request, mark);
}

Routine WebApisData::OnGetUserData() {
  auto self = ref<WebApisData>();
  // The balance it brings back should hold every change made here; entries
  // held for a refused token cannot go out now, so they are not waited for.
  if (outbox_sendable(profile().player_id())) {
    // Makes sure that a sender is running before the wait below; if one already is, this does
    // nothing.
    kick_outbox();
    // Named: GCC 12 destroys a lambda held by a temporary awaited operand twice.
    platform::WaitUntil drained{
        [this, self] { return !self || !outbox_sendable(profile().player_id()); }};
    // The condition tests `self` before it uses `this`, so a client destroyed during the wait ends
    // it, and the routine leaves on the next line.
    co_await drained;
    if (!self) co_return;
  }
  // Read only after the wait, since another player may have signed in during it.
  const std::string player = profile().player_id();
  log_debug("in get data ..{}", player);
  form = platform::Form();
  form.add_field("method", "GetUserData");
  // This method spells the field PlayerId, while the other requests that name a player use
  // PlayerID.
  form.add_field("PlayerId", player);
  add_token();
  const int64_t mark = outbox_mark();
  auto request = post_form();
  co_await request;
  if (self) user_data_reply(*request, mark);
}

Routine WebApisData::OnUpdateProfile(std::string Uname, std::string Age, std::string Gender,
                                     std::string avtar) {
  auto self = ref<WebApisData>();
  // Checked before the form is touched, so a bad age or avatar sends nothing. The parsed numbers
  // are posted, not the texts.
  const auto age = platform::to_int32(Age);
  const auto avatar = platform::to_int32(avtar);
  if (!age || !avatar) {
    log_warning("account: profile update not sent: age and avatar must be whole numbers");
    co_return;
  }
  form = platform::Form();
  form.add_field("method", "UpdateProfile");
  form.add_field("PlayerID", profile().player_id());
  form.add_field("Username", Uname);
  form.add_field("Age", int64_t{*age});
  // Goes out as Avtar but comes back as AvtarId.
  form.add_field("Avtar", int64_t{*avatar});
  form.add_field("Gender", Gender);
  add_token();
  // No mark is taken, because profile_reply stores no balance.
  auto request = post_form();
  co_await request;
  if (self) profile_reply(*request);
}

Routine WebApisData::OnForgetPassword(std::string Email) {
  auto self = ref<WebApisData>();
  form = platform::Form();
  form.add_field("method", "ForgetPassword");
  form.add_field("Email", Email);
  auto request = post_form();
  co_await request;
  if (self) reset_reply(*request);
}

// Posts nothing itself; the count goes through the outbox, so a failed delivery does not lose it.
// "totalgame" becomes Counter 1 and "WinningGame" Counter 2. Other text is queued as well, with an
// empty field name that pump_outbox leaves out of the form.
Routine WebApisData::OnUpdateGameCount(std::string GameCountValue) {
  const std::string method(kUpdateGameCount);
  if (GameCountValue == "totalgame") {
    enqueue(method, "Counter", "1");
  } else if (GameCountValue == "WinningGame") {
    enqueue(method, "Counter", "2");
  } else {
    enqueue(method, "", "");
  }
  co_return;
}

// The value is a change and not a new balance: store_balance adds what is queued to the service's
// figure.
Routine WebApisData::OnUpdateChips(int ChipsValue) {
  enqueue(std::string(kUpdateChips), "Chips", std::to_string(ChipsValue));
  co_return;
}

Routine WebApisData::OnGetLeaderBoard() {
  auto self = ref<WebApisData>();
  form = platform::Form();
  form.add_field("method", "GetLeaderBoard");
  auto request = post_form();
  co_await request;
  if (self) leaderboard_reply(*request);
}

void WebApisData::GetUserData() {
  start_routine(OnGetUserData());
}
void WebApisData::GetLeaderBoard() {
  start_routine(OnGetLeaderBoard());
}
void WebApisData::CallUpdateChipsAPI(int ChipsValue) {
  start_routine(OnUpdateChips(ChipsValue));
}
void WebApisData::CallGameCountAPI(std::string GameCountValue) {
  start_routine(OnUpdateGameCount(std::move(GameCountValue)));
}

// --- the outbox ---

OutboxEntry WebApisData::new_entry(std::string method, std::string field, std::string value) const {
  // Player and token are fixed now, so an entry sent after a sign-out still names the player who
  // made the change.
  const Profile p = profile();
  return OutboxEntry{0,         new_request_id(), std::move(method), p.player_id(),
                     p.token(), std::move(field), std::move(value),  false};
}

// Records first and sends second. Once append has returned, a failed delivery leaves the entry in
// the store for a retry; a change that cannot be recorded is not sent either.
void WebApisData::enqueue(std::string method, std::string field, std::string value) {
  OutboxStore* box = outbox();
  if (!box) {
    log_error("account: no outbox; {} {} {} not recorded", method, field, value);
    return;
  }
  OutboxEntry e = new_entry(std::move(method), std::move(field), std::move(value));
  try {
    box->append(e);
  } catch (const std::exception& ex) {
    log_error("account: cannot record {} {} {}: {}", e.method, e.field, e.value, ex.what());
    return;
  }
  kick_outbox();
}

WebApisData::Recorded WebApisData::record_chips_once(int ChipsValue, std::string_view key) {
  OutboxStore* box = outbox();
  if (!box) {
    log_error("account: no outbox; UpdateChips Chips {} not recorded", ChipsValue);
    return Recorded::failed;
  }
  OutboxEntry e = new_entry(std::string(kUpdateChips), "Chips", std::to_string(ChipsValue));
  // Replaces the new id with one derived from `key`, so append_once can recognise a repeated call.
  // The repeat then returns `before` and starts no sender.
  e.request_id = request_id_for(key);
  bool fresh = false;
  try {
    fresh = box->append_once(e);
  } catch (const std::exception& ex) {
    log_error("account: cannot record UpdateChips Chips {}: {}", ChipsValue, ex.what());
    return Recorded::failed;
  }
  if (!fresh) return Recorded::before;
  kick_outbox();
  return Recorded::now;
}

// Can be called often: it starts a sender only when this client is alive, active and not yet
// sending, no other client is sending, and the store has an entry ready to go.
void WebApisData::kick_outbox() {
  if (sending_outbox() || is_destroyed() || !game_object().active_in_hierarchy()) return;
  OutboxStore* box = outbox();
  if (!box || box->sender_active()) return;  // another client is sending it
  try {
    if (!box->next_sendable()) return;
  } catch (const std::exception& e) {
    log_error("account: cannot read the outbox: {}", e.what());
    return;
  }
  start_routine(pump_outbox());
}

Routine WebApisData::pump_outbox() {
  // Owned by the routine's frame, so it goes when the routine ends, whichever way that happens.
  auto alive = std::make_shared<int>(0);
  pump_alive_ = alive;
  auto self = ref<WebApisData>();
  std::shared_ptr<void> claim;
  bool waited = false;
  for (;;) {
    // Fetched again after every wait: the services may have gone meanwhile.
    OutboxStore* box = outbox();
    if (!box) co_return;
    // Claimed once and kept across all rounds, so two clients do not deliver the same entries. It
    // is released with the routine's frame; a null claim means that another sender has it.
    if (!claim && !(claim = box->claim_sender())) co_return;
    std::optional<OutboxEntry> entry;
    try {
      entry = box->next_sendable();
    } catch (const std::exception& e) {
      log_error("account: cannot read the outbox: {}", e.what());
      co_return;
    }
    if (!entry) co_return;
    // After a failure the loop pauses and then starts over to read the head again. `waited` lets
    // that next round send at once; without it the loop would pause forever.
    if (retry_delay_ > 0 && !waited) {
      co_await platform::WaitSeconds{retry_delay_};
      if (!self) co_return;
      waited = true;
      continue;  // the head may have changed meanwhile
    }
    waited = false;
    // A sign-out carries no RequestID, and settle does not look for an outcome in its answer.
    const bool logout = entry->method == kLogout;
    form = platform::Form();
    form.add_field("method", entry->method);
    // Player and token come from the entry, not from the profile, which may be empty or belong to
    // someone else by now.
    form.add_field("PlayerID", entry->player_id);
    if (!entry->field.empty()) form.add_field(entry->field, entry->value);
    form.add_field("Token", entry->token);
    if (!logout) form.add_field("RequestID", entry->request_id);
    auto request = post_form();
    co_await request;
    if (!self) co_return;
    log_debug("{}", kDone);
    log_debug("Login data ... : {}", redact_tokens(request->text(), entry->token));
    std::string error;
    const auto reply = JsonValue::parse(request->text(), &error);
    // The transport's error comes first, because a request that failed also tends to have a body
    // that does not parse.
    std::string why = request->failed() ? request->error() : error;
    bool settled = false;
    box = outbox();
    if (!box) co_return;
    try {
      // If the store throws, `settled` stays false and the entry goes out again with the same
      // RequestID. The service can then answer already_applied, which settle takes as success.
      settled = settle(*box, *entry, *request, reply, why);
    } catch (const std::exception& e) {
      log_error("account: cannot update the outbox: {}", e.what());
      why = e.what();
    }
    if (settled) {
      // The delay is a member, so it outlives this routine: a sender started later still waits
      // after an earlier failure, until one entry is settled.
      retry_delay_ = 0;
    } else {
      // One line per attempt, and attempts are spaced by the growing delay.
      retry_delay_ = retry_delay_ == 0 ? 1 : std::min(retry_delay_ * 2, kMaxRetryDelay);
      log_warning("account: {} {} not delivered ({}); next try in {} s", entry->method,
                  entry->request_id, why, retry_delay_);
    }
  }
}

// Decides what becomes of a sent entry. True means the sender can move on, because the entry was
// removed or put on hold; false leaves it in place for a retry, with the reason in `why`. The
// lasting refusal is tested before failed(), so it still counts if the transport reports such a
// status as a failure.
bool WebApisData::settle(OutboxStore& box, const OutboxEntry& entry,
                         const platform::HttpRequest& request,
                         const std::optional<JsonValue>& reply, std::string& why) {
  const long status = request.status();
  const std::string message = reply ? plain_or_empty(&*reply, "message") : std::string();
  // The service's own refusal of a malformed request will never be taken:
  // drop it. Any other 4xx (a proxy, a portal) proves nothing.
  const bool service_error =
      reply && reply->is_object() && plain_or_empty(&*reply, "status") == "error";
  // A 400 with "status":"error" in its JSON drops the entry, while a 400 with an HTML page keeps
  // it. 408 (timeout) and 429 (too many requests) invite a later try, so they keep it whatever the
  // body says.
  if (status >= 400 && status < 500 && status != 408 && status != 429 && service_error) {
    log_warning("account: {} {} refused for good (HTTP {}): {}", entry.method, entry.request_id,
                status, message);
    box.remove(entry.request_id);
    return true;
  }
  // The caller has already put the transport's error in `why`, or the parser's for the return on a
  // missing reply further down.
  if (request.failed()) return false;
  if (status != 200) {
    why = "HTTP " + std::to_string(status);
    return false;
  }
  if (!reply) return false;
  if (entry.method == kLogout) {  // its reply has no outcome; any answer of the service ends it
    box.remove(entry.request_id);
    return true;
  }
  const JsonValue* data = reply->get("data");
  // `data` may be null; the outcome is then empty and the entry stays, by way of the last return.
  const std::string outcome = plain_or_empty(data, "Outcome");
  const std::string reason = plain_or_empty(data, "Reason");
  // already_applied is the answer to a retry whose first reply was lost, so it ends the entry just
  // as applied does.
  if (outcome == "applied" || outcome == "already_applied") {
    box.remove(entry.request_id);
    return true;
  }
  if (outcome == "refused" && reason == "bad_token") {
    log_warning(
        "account: {} {} refused for its session token; it waits for the player's next sign-in",
        entry.method, entry.request_id);
    // Kept, since a new token can still get it through, but on hold, so OnGetUserData does not
    // wait for it. Returning true also keeps the retry delay from growing over something that
    // waiting cannot cure.
    box.hold(entry.request_id);
    return true;
  }
  if (outcome == "refused") {
    log_warning("account: {} {} refused for good: {}", entry.method, entry.request_id, reason);
    box.remove(entry.request_id);
    return true;
  }
  // A reply that does not say what became of the change (a proxy, a portal)
  // proves nothing: the entry stays.
  why = outcome.empty() ? "HTTP 200 without an outcome" : "unknown outcome \"" + outcome + "\"";
  return false;
}

// --- the reply steps ---

void WebApisData::registration_reply(const platform::HttpRequest& r, int64_t mark) {
  log_debug("{}", kDone);
  log_debug("regstration data ... : {}", redact_tokens(r.text()));
  auto doc = parse_reply(r, "registration");
  if (!doc) return;
  const std::string message = plain_or_empty(&*doc, "message");
  log_debug("{}", message);
  const JsonValue* data = doc->get("data");
  // No new account without an id: a reply that lacks one is a refusal too.
  const bool refused = doc->text_form("message").find("already") != std::string::npos || !data ||
                       !data->is_object() || !data->get("PlayerID") || !data->get("Username");
  // A refusal stores nothing; the profile stays as it was and the form shows the service's
  // message.
  if (refused) {
    log_debug("{}", message);
    if (pokerMenu) set_label(pokerMenu->messageReg, message);
    return;
  }
  Profile p = profile();
  p.set_user_name(data->get("Username")->plain());
  // Must come before store_balance, which is given the id as read back from the store.
  p.set_player_id(data->get("PlayerID")->plain());
  p.set_avatar(0);
  // The starting chips come from the constant and not from the reply: 5000 plus whatever is queued
  // under this id.
  store_balance(p.player_id(), Profile::kNewAccountChips, mark);
  p.set_star(0);
  p.set_gender(Profile::kNewAccountGender);
  p.set_age(Profile::kNewAccountAge);
  p.set_signed_in();
  p.set_hands_played(0);
  p.set_hands_won(0);
  // A reply without a token stores an empty one, which end_session takes as no session to end.
  p.set_token(plain_or_empty(data, "Token"));
  show_signed_in(pokerMenu ? pokerMenu->ragesterPanel : nullptr);
}

// Stores the service's balance with the queued changes added: a reply of 1200 with -250 queued
// gives 950. Returns true when the figure may be out of date and should be fetched again.
bool WebApisData::store_balance(const std::string& player_id, int32_t reply_chips, int64_t mark) {
  Profile p = profile();
  OutboxStore* box = outbox();
  // Lets the local figure win over the reply, but only while Chips exists; after a wipe there is
  // none, and the reply is stored even so.
  bool recent = false;
  bool sendable = false;
  int64_t queued = 0;
  if (box) {
    // A throw leaves whatever has not been read yet at false or 0, and the balance is worked out
    // from that.
    try {
      recent = box->chips_recorded_since(player_id, mark);
      sendable = box->has_sendable(player_id);
      queued = box->queued_chips(player_id);
    } catch (const std::exception& e) {
      log_error("account: cannot read the outbox: {}", e.what());
    }
  }
  // A change recorded since the request left wrote "Chips" itself, after
  // the balance this reply holds was read.
  if (recent && engine().prefs().has_key(keys::Chips)) return true;
  // Added in 64 bits and then clamped, so the narrowing below cannot wrap: 2147483600 plus 100 is
  // stored as 2147483647.
  const int64_t balance = std::clamp<int64_t>(int64_t{reply_chips} + queued, INT32_MIN, INT32_MAX);
  p.set_chips(static_cast<int32_t>(balance));
  // What is queued may already be applied at the service (its reply lost on
  // the way): only the service can say, once the outbox is through.
  return recent || sendable;
}

// `login` guards the identity: a refresh leaves the player id, the signed-in flag and the token
// alone, because its reply was read without an id.
bool WebApisData::store_account(const AccountData& a, bool login, int64_t mark) {
  Profile p = profile();
  p.set_user_name(a.username);
  if (login) p.set_player_id(a.player_id);
  p.set_avatar(a.n.avatar);
  // At a login the queue is looked up under the reply's id, so that the changes of a player signed
  // in before are not added to this balance.
  const bool follow = store_balance(login ? a.player_id : p.player_id(), a.n.chips, mark);
  p.set_star(a.n.star);
  p.set_gender(a.gender);
  p.set_age(a.age);
  if (login) p.set_signed_in();
  p.set_hands_played(a.n.hands_played);
  p.set_hands_won(a.n.hands_won);
  if (login) p.set_token(a.token);
  return follow;
}

void WebApisData::show_signed_in(platform::GameObject* form_panel) {
  if (pokerMenu) pokerMenu->setAllDetail();
  // Read back from the store, so the profile must be written before this method is called.
  set_player_name(profile().user_name());
  set_active(form_panel, false);
  if (pokerMenu) set_active(pokerMenu->mainmenuPanel, true);
}

void WebApisData::login_reply(const platform::HttpRequest& r, int64_t mark) {
  log_debug("{}", kDone);
  log_debug("regstration data ... : {}", redact_tokens(r.text()));
  auto doc = parse_reply(r, "login");
  if (!doc) return;
  const std::string message = plain_or_empty(&*doc, "message");
  // The wording alone decides: a message without "successful", in just these letters, is treated
  // as a refusal and shown in the form.
  if (doc->text_form("message").find("successful") == std::string::npos) {
    log_debug("{}", message);
    if (pokerMenu) set_label(pokerMenu->messageLogin, message);
    return;
  }
  std::string why;
  const auto a = read_account(doc->get("data"), true, why);
  if (!a) {
    log_warning("account: login reply not applied: {}", why);
    return;
  }
  OutboxStore* box = outbox();
  if (box && !a->token.empty()) {
    try {
      // Done before store_account, so that entries waiting for a new token can already count as
      // sendable when store_balance asks.
      box->renew_token(a->player_id, a->token);
    } catch (const std::exception& e) {
      log_error("account: cannot update the outbox: {}", e.what());
    }
  }
  const bool follow = store_account(*a, true, mark);
  show_signed_in(pokerMenu ? pokerMenu->loginPanel : nullptr);
  if (follow) {
    kick_outbox();
    GetUserData();  // brings the balance once the outbox is through
  }
}

void WebApisData::user_data_reply(const platform::HttpRequest& r, int64_t mark) {
  log_debug("{}", kDone);
  log_debug("regstration data ... : {}", redact_tokens(r.text()));
  auto doc = parse_reply(r, "user data");
  if (!doc) return;
  if (doc->text_form("message").find("Get Data of given Player") == std::string::npos) {
    log_debug("{}", plain_or_empty(&*doc, "message"));
    return;
  }
  std::string why;
  const auto a = read_account(doc->get("data"), false, why);
  if (!a) {
    log_warning("account: user data reply not applied: {}", why);
    return;
  }
  const bool follow = store_account(*a, false, mark);
  show_signed_in(pokerMenu ? pokerMenu->loginPanel : nullptr);
  // This can go round several times. Each round first waits for the outbox, and the last is the
  // one whose reply finds nothing sendable and no chip change newer than its mark.
  if (follow) GetUserData();
}

void WebApisData::profile_reply(const platform::HttpRequest& r) {
  log_debug("{}", kDone);
  std::string error;
  auto doc = JsonValue::parse(r.text(), &error);
  const JsonValue* data = doc ? doc->get("data") : nullptr;
  // Serves the log line only; the profile values are read by name below.
  const JsonValue* second = data ? data->at(1) : nullptr;
  log_debug("Login data ... : {} .....Avid :{}", doc ? doc->text_form("message") : std::string(),
            second ? redact_tokens(second->plain()) : std::string());
  if (!doc) {
    log_warning("account: profile update reply ignored: {}", r.failed() ? r.error() : error);
    return;
  }
  const char* texts[] = {"PlayerID", "Username", "Gender", "Age"};
  const bool complete =
      data && data->is_object() &&
      std::all_of(std::begin(texts), std::end(texts), [&](const char* k) { return data->get(k); });
  const auto avatar = complete ? platform::to_int32(plain_or_empty(data, "AvtarId")) : std::nullopt;
  // Everything is checked before the first write, so an incomplete reply leaves the profile and
  // the open panel as they were.
  if (!complete || !data->get("AvtarId") || !avatar) {
    log_warning("account: profile update reply not applied: {}", plain_or_empty(&*doc, "message"));
    return;
  }
  // Chips, star, hand counts and token are not touched, which is why this step needs no mark.
  Profile p = profile();
  p.set_player_id(data->get("PlayerID")->plain());
  p.set_user_name(data->get("Username")->plain());
  p.set_avatar(*avatar);
  p.set_gender(data->get("Gender")->plain());
  p.set_age(data->get("Age")->plain());
  if (pokerMenu) {
    pokerMenu->setAllDetail();
    set_active(pokerMenu->editprofilePanel, false);
  }
}

// Success and refusal take the same path: the message is shown either way, and the profile does
// not change.
void WebApisData::reset_reply(const platform::HttpRequest& r) {
  auto doc = JsonValue::parse(r.text());
  log_debug("{}", doc ? plain_or_empty(&*doc, "message") : std::string());
  if (!doc) return;
  if (pokerMenu) set_label(pokerMenu->messageResetPass, doc->text_form("message"));
}

void WebApisData::leaderboard_reply(const platform::HttpRequest& r) {
  log_debug("{}", kDone);
  log_debug("{}", redact_tokens(r.text()));
  auto doc = parse_reply(r, "leaderboard");
  if (!doc) return;
  const JsonValue* data = doc->get("data");
  // Looked up on this object and not through pokerMenu, so the menu component must sit beside this
  // one.
  auto* menu = game_object().get_component<MenuView>();
  platform::GameObject* rows = menu ? menu->leaderBoardFlexPanel : nullptr;
  if (!data || !data->is_array() || data->size() == 0 || !rows) return;
  // The scene fixes the number of rows: of 25 entries 10 rows show the first 10, while 4 entries
  // fill 4 rows and leave the others as they are.
  const size_t shown = std::min(data->size(), rows->child_count());
  // All rates are parsed before a cell is written, so one bad entry leaves the old table whole
  // instead of half replaced.
  std::vector<float> rates;
  for (size_t i = 0; i < shown; ++i) {
    const auto rate = platform::to_float(plain_or_empty(data->at(i), "Rate"));
    if (!rate) {
      log_warning("account: leaderboard not shown: entry {} has no number \"Rate\"", i);
      return;
    }
    // 62.5 is shown as 62 and 63.5 as 64; the format below then has no fraction left to round.
    rates.push_back(round_half_even(*rate));
  }
  for (size_t i = 0; i < shown; ++i) {
    platform::GameObject* row = rows->child(i);
    // A missing cell or label is passed over, and the row is still shown.
    platform::GameObject* name_cell = row->child(0) ? row->child(0)->child(0) : nullptr;
    platform::GameObject* rate_cell = row->child(1) ? row->child(1)->child(0) : nullptr;
    if (auto* l = name_cell ? name_cell->get_component<platform::Label>() : nullptr)
      l->set_text(platform::rich_text_escape(plain_or_empty(data->at(i), "Username")));
    if (auto* l = rate_cell ? rate_cell->get_component<platform::Label>() : nullptr)
      l->set_text(fmt::format("{:.0f} %", rates[i]));
    row->set_active(true);
  }
}

// --- sign-out at the service ---

void end_session(platform::Engine& engine) {
  const Profile p(engine.prefs());
  const std::string player = p.player_id();
  const std::string token = p.token();
  // Without both values there is no session to name to the service, so nothing is sent.
  if (player.empty() || token.empty()) return;
  AccountServices* s = account_services(engine);
  if (OutboxStore* box = s ? s->outbox : nullptr) {
    try {
      // The sign-out has to follow the queued changes, because they carry the same token and could
      // be refused once the session is over. The entry holds its own id and token, so the wipe
      // that comes next does not affect it.
      if (box->has_sendable(player)) {
        OutboxEntry e{0, new_request_id(), std::string(kLogout), player, token, "", "", false};
        box->append(e);
        log_debug("account: sign-out of player {} queued behind his changes", player);
        return;  // the next scene's client sends it
      }
    } catch (const std::exception& e) {
      log_error("account: cannot queue the sign-out: {}; sending it now", e.what());
    }
  }
  if (!s || !s->transport) {
    log_error("account: no HTTP transport; sign-out of player {} not sent", player);
    return;
  }
  // There may be no client at this moment. When there is one, its address is used, as it may have
  // been set to something other than the default.
  WebApisData* api = WebApisData::_ins(engine).get();
  platform::Form form;
  form.add_field("method", std::string(kLogout));
  form.add_field("PlayerID", player);
  form.add_field("Token", token);
  // The returned request is dropped and not awaited, so the wipe goes on at once, whatever the
  // answer is.
  s->transport->post_form(api ? api->server_url : account_base_url() + std::string(kApiPath), form);
  log_debug("account: signing out player {} at the service", player);
}

}  // namespace account
