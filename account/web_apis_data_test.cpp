/*
 * Drives the account client through a fake HTTP transport and checks four things: the form it
 * posts, what a reply writes to the stored profile, what the menu shows and what reaches the log.
 * A typical test starts a routine on the client, inspects the request it posted at once, answers
 * that request and then reads the profile, panels and labels. Chip changes and hand counters go
 * through the outbox, so there a reply also releases the next queued request. Many tests plant a
 * marker value first, so that a reply which should write nothing can be told from one that wrote a
 * default.
 */
#include "account/web_apis_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "account/test_support.h"
#include "platform/log.h"

namespace account {
namespace {

using testing::account_data;
using testing::AccountTest;
using Names = std::vector<std::string>;

// The text as it stands inside a JSON string.
std::string json_quote_for_test(const std::string& text) {
  // The first and last characters are the enclosing quotes. Dropping them leaves the escaped text,
  // which a test can splice into a longer JSON string of its own.
  const std::string q = platform::json_quote(text);
  return q.substr(1, q.size() - 2);
}

// Adds nothing to its base; it only gives these tests their own suite name. The engine, transport,
// preferences and the helpers for signing in and answering come from the base.
class WebApisDataTest : public AccountTest {};

// None of these requests is answered, so they pile up in the transport and the count after case i
// must be i + 1. The sign-in comes first because the user-data and profile forms carry the stored
// player id and token.
TEST_F(WebApisDataTest, EveryOperationPostsItsFieldsInOrderToTheEndpoint) {
  sign_in("P7", "tok-P7-abcdefgh");
  // `names` and `values` run in parallel: the value at one index belongs to the field name at the
  // same index, and both follow the order of the posted form.
  struct Case {
    std::function<platform::Routine(WebApisData&)> start;
    Names names;
    Names values;
  };
  // The profile case passes the age as " 30" and expects "30", so surrounding space is removed
  // before posting. The e-mail and password hold characters that need encoding in a form body.
  const Case cases[] = {
      {[](WebApisData& a) { return a.OnRegister("e@x.com", "pw", "Ann"); },
       {"method", "Email", "Username", "Password"},
       {"registration", "e@x.com", "Ann", "pw"}},
      {[](WebApisData& a) { return a.OnLogin("e@x.com", "p&w"); },
       {"method", "Email", "Password"},
       {"login", "e@x.com", "p&w"}},
      {[](WebApisData& a) { return a.OnGetUserData(); },
       {"method", "PlayerId", "Token"},
       {"GetUserData", "P7", "tok-P7-abcdefgh"}},
      {[](WebApisData& a) { return a.OnUpdateProfile("Bo", " 30", "Female", "3"); },
       {"method", "PlayerID", "Username", "Age", "Avtar", "Gender", "Token"},
       {"UpdateProfile", "P7", "Bo", "30", "3", "Female", "tok-P7-abcdefgh"}},
      {[](WebApisData& a) { return a.OnForgetPassword("e@x.com"); },
       {"method", "Email"},
       {"ForgetPassword", "e@x.com"}},
      {[](WebApisData& a) { return a.OnGetLeaderBoard(); }, {"method"}, {"GetLeaderBoard"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    api().start_routine(cases[i].start(api()));
    // Fatal on purpose: had no new request been posted, the checks below would read the previous
    // case's request.
    ASSERT_EQ(http.posts().size(), i + 1);
    EXPECT_EQ(last().url, "https://accounts.test/RududIzez/API/api.php");
    EXPECT_EQ(last().names(), cases[i].names) << cases[i].values[0];
    Names values;
    for (auto& f : last().fields) values.push_back(f.value);
    EXPECT_EQ(values, cases[i].values);
  }
  // Post 1 is the login case. The "&" in the password must leave as %26, or the body would read as
  // an extra field after "Password=p".
  EXPECT_EQ(http.post(1).body, "method=login&Email=e%40x.com&Password=p%26w");
}

// Unlike the direct operations, these calls go through the outbox, which has one request out at a
// time. Each must therefore be answered before the next case, or its post would not appear and the
// count would stay at i.
TEST_F(WebApisDataTest, ChipChangesAndHandCountersCarryTheirRequestId) {
  sign_in("P7", "tok-P7-abcdefgh");
  struct Case {
    std::function<void(WebApisData&)> call;
    Names names;
    std::string field, value;
  };
  // Chip changes are sent as signed amounts. The counter names map to numbers, "totalgame" to 1
  // and "WinningGame" to 2, while an unknown name still posts but without a "Counter" field.
  const Case cases[] = {
      {[](WebApisData& a) { a.CallUpdateChipsAPI(-50); },
       {"method", "PlayerID", "Chips", "Token", "RequestID"},
       "Chips",
       "-50"},
      {[](WebApisData& a) { a.CallUpdateChipsAPI(1000); },
       {"method", "PlayerID", "Chips", "Token", "RequestID"},
       "Chips",
       "1000"},
      {[](WebApisData& a) { a.CallGameCountAPI("totalgame"); },
       {"method", "PlayerID", "Counter", "Token", "RequestID"},
       "Counter",
       "1"},
      {[](WebApisData& a) { a.CallGameCountAPI("WinningGame"); },
       {"method", "PlayerID", "Counter", "Token", "RequestID"},
       "Counter",
       "2"},
      {[](WebApisData& a) { a.CallGameCountAPI("somethingelse"); },
       {"method", "PlayerID", "Token", "RequestID"},
       "",
       ""},
  };
  std::set<std::string> ids;
  for (size_t i = 0; i < std::size(cases); ++i) {
    cases[i].call(api());
    ASSERT_EQ(http.posts().size(), i + 1);
    EXPECT_EQ(last().names(), cases[i].names);
    // The first two cases are the chip changes and the other three are counters, so the index
    // alone tells which method to expect.
    EXPECT_EQ(last().field("method"), i < 2 ? "UpdateChips" : "UpdateGameCount");
    EXPECT_EQ(last().field("PlayerID"), "P7");
    EXPECT_EQ(last().field("Token"), "tok-P7-abcdefgh");
    // An empty `field` marks the unknown counter name, for which the list of names above has
    // already shown that no value is sent.
    if (!cases[i].field.empty()) {
      EXPECT_EQ(last().field(cases[i].field), cases[i].value);
    }
    EXPECT_EQ(last().field("RequestID").size(), 32u);
    ids.insert(last().field("RequestID"));
    // An "applied" outcome removes the entry from the outbox, which frees it to send the next
    // case's request.
    answer(testing::outcome_reply("applied"));
  }
  // A set drops duplicates, so five entries for five cases means that no two changes shared a
  // request id.
  EXPECT_EQ(ids.size(), std::size(cases));
  EXPECT_TRUE(outbox->entries().empty());
}

// Both changes are recorded before the first reply arrives. The counter request appears only after
// the chip change is settled, and must not inherit the "Chips" field from the form posted before
// it.
TEST_F(WebApisDataTest, WinAtATableSendsChipChangeThenHandCounterEachWithItsOwnFields) {
  sign_in();
  api().CallUpdateChipsAPI(300);
  api().CallGameCountAPI("WinningGame");
  ASSERT_EQ(http.posts().size(), 1u);  // the outbox sends one at a time, in order
  EXPECT_EQ(last().field("Chips"), "300");
  answer(testing::outcome_reply("applied", "", 1300));
  ASSERT_EQ(http.posts().size(), 2u);
  EXPECT_EQ(last().field("Counter"), "2");
  EXPECT_FALSE(last().has_field("Chips"));
  answer(testing::outcome_reply("applied"));
  EXPECT_TRUE(outbox->entries().empty());
  EXPECT_EQ(profile().chips(), 0);  // the replies change nothing on the device
}

// A new account starts with fixed values rather than those in the reply: the reply says "Chips":1,
// yet 5000 is expected. The name, player id and token do come from the reply.
TEST_F(WebApisDataTest, RegistrationSignsInWithNewAccountValues) {
  platform::LogCapture log;
  api().start_routine(api().OnRegister("e@x.com", "pw", "Ann"));
  answer(
      R"({"status":"ok","message":"Registered","data":{"Username":"Ann","PlayerID":"P9","Chips":1,"Token":"0123456789abcdef"}})");
  const auto p = profile();
  EXPECT_TRUE(p.signed_in());
  EXPECT_EQ(p.user_name(), "Ann");
  EXPECT_EQ(p.player_id(), "P9");
  EXPECT_EQ(p.avatar(), 0);
  EXPECT_EQ(p.chips(), 5000);
  EXPECT_EQ(p.star(), 0);
  EXPECT_EQ(p.gender(), "Male");
  EXPECT_EQ(p.age(), "25");
  EXPECT_EQ(p.hands_played(), 0);
  // Checks for the key and not the value, since a count of 0 could not be told from one that was
  // never written.
  EXPECT_TRUE(prefs().has_key("HandsWon"));
  EXPECT_EQ(p.token(), "0123456789abcdef");
  EXPECT_EQ(menu().refreshes, 1);
  EXPECT_EQ(names.names, Names{"Ann"});
  EXPECT_FALSE(menu().ragesterPanel->active_self());
  EXPECT_TRUE(menu().mainmenuPanel->active_self());
  EXPECT_FALSE(log.contains_substring("0123456789abcdef"));
  EXPECT_TRUE(log.contains(
      R"(regstration data ... : {"status":"ok","message":"Registered","data":{"Username":"Ann","PlayerID":"P9","Chips":1,"Token":"<redacted>"}})"));
}

// The first reply carries both a name and a player id, so their presence alone must not count as
// acceptance. The other two lack the id, and the last has no "data" at all.
TEST_F(WebApisDataTest, RegistrationRefusedOrWithoutPlayerIdStoresNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"message":"Email already registered","data":{"Username":"Ann","PlayerID":"P9"}})",
       "Email already registered"},
      {R"({"message":"Database error","data":{"Username":"Ann"}})", "Database error"},
      {R"({"message":"Database error"})", "Database error"},
  };
  for (const auto& [reply, shown] : cases) {
    platform::LogCapture log;
    api().start_routine(api().OnRegister("e@x.com", "pw", "Ann"));
    answer(reply);
    EXPECT_EQ(menu().messageReg->text(), shown);
    EXPECT_FALSE(prefs().has_key("isLogin")) << reply;
    EXPECT_FALSE(prefs().has_key("PlayerID"));
    EXPECT_EQ(menu().refreshes, 0);
    EXPECT_TRUE(menu().ragesterPanel->active_self());
    EXPECT_EQ(log.count(shown), 2u);  // the message, and again as a refusal
  }
}

// The balance may arrive as a number, as a string or as a string padded with spaces; all three
// must be stored as 1200.
TEST_F(WebApisDataTest, LoginStoresChipsGivenAsNumberOrString) {
  for (const char* chips : {"1200", "\"1200\"", "\" 1200 \""}) {
    // Wiping the preferences each round keeps values stored by the previous round from satisfying
    // the checks of this one.
    prefs().delete_all();
    api().start_routine(api().OnLogin("e@x.com", "pw"));
    // The first argument is pasted in as raw JSON, quotes included, and the second is appended
    // inside the object, which is why it starts with a comma.
    answer(R"({"status":"ok","message":"Login successful","data":)" +
           account_data(chips, R"(,"Token":"t-abcdefgh01")") + "}");
    const auto p = profile();
    EXPECT_EQ(p.chips(), 1200) << chips;
    EXPECT_TRUE(p.signed_in());
    EXPECT_EQ(p.player_id(), "P1");
    EXPECT_EQ(p.user_name(), "Ann");
    EXPECT_EQ(p.avatar(), 3);
    EXPECT_EQ(p.star(), 2);
    EXPECT_EQ(p.gender(), "Female");
    EXPECT_EQ(p.age(), "31");
    EXPECT_EQ(p.hands_played(), 40);
    EXPECT_EQ(p.hands_won(), 9);
    EXPECT_EQ(p.token(), "t-abcdefgh01");
  }
  // The counters are not reset with the preferences, so the three logins add up: one refresh and
  // one player name for each.
  EXPECT_EQ(menu().refreshes, 3);
  EXPECT_EQ(names.names, (Names{"Ann", "Ann", "Ann"}));
  EXPECT_FALSE(menu().loginPanel->active_self());
  EXPECT_TRUE(menu().mainmenuPanel->active_self());
}

// The match is a case-sensitive search for "successful" within the message. "You are successfully
// in" therefore passes, while "Login Successful" fails on its capital S even though its account
// data is complete.
TEST_F(WebApisDataTest, LoginSuccessNeedsLowerCaseSuccessfulAnywhere) {
  const std::pair<const char*, bool> cases[] = {
      {"Login successful", true},
      {"You are successfully in", true},
      {"Login Successful", false},
      {"Wrong password", false},
  };
  for (const auto& [message, accepted] : cases) {
    prefs().delete_all();
    // A marker: after an accepted login the label must still read "old", which shows that the
    // message is written only on refusal.
    menu().messageLogin->set_text("old");
    api().start_routine(api().OnLogin("e@x.com", "pw"));
    answer(std::string(R"({"message":")") + message + R"(","data":)" + account_data() + "}");
    EXPECT_EQ(profile().signed_in(), accepted) << message;
    EXPECT_EQ(menu().messageLogin->text(), accepted ? "old" : message);  // plain text, no quotes
  }
}

// The message mixes real tags with text that already looks escaped. Turning each label back into
// plain text must give exactly the original, so "&lt;" has to survive as those four characters and
// not become "<". The reset label also puts quotes around it.
TEST_F(WebApisDataTest, TheServicesMessagesShowAsWrittenMarkupAndAllInTheFormLabels) {
  const std::string message = "<size=90>Email</size> already taken & <b>no</b> &lt;entry&gt;";
  const std::string reply = R"({"message":")" + message + R"("})";
  api().start_routine(api().OnRegister("e@x.com", "pw", "Ann"));
  answer(reply);
  api().start_routine(api().OnLogin("e@x.com", "pw"));
  answer(reply);
  api().start_routine(api().OnForgetPassword("e@x.com"));
  answer(reply);
  EXPECT_EQ(platform::rich_text_plain(menu().messageReg->text()), message);
  EXPECT_EQ(platform::rich_text_plain(menu().messageLogin->text()), message);
  EXPECT_EQ(platform::rich_text_plain(menu().messageResetPass->text()), "\"" + message + "\"");
  EXPECT_FALSE(profile().signed_in());
}

// 1e400 and a run of 400 nines are past the largest double, about 1.8e308, and -1e-999 is too
// small for one. The reader must accept them in keys nobody reads instead of refusing the whole
// reply.
TEST_F(WebApisDataTest, NumbersPastADoubleInKeysNotReadLeaveTheReplyUsable) {
  const std::string huge(400, '9');
  api().start_routine(api().OnLogin("e@x.com", "pw"));
  answer(R"({"status":"ok","message":"Login successful","Big":1e400,"data":)" +
         account_data("1200", R"(,"Long":)" + huge + R"(,"Tiny":-1e-999)") + "}");
  EXPECT_TRUE(profile().signed_in());
  EXPECT_EQ(profile().chips(), 1200);
  // In a key that is read, it is what it is: not a 32-bit whole number.
  prefs().delete_all();
  // The same 400 digits now stand in the balance itself, so the check of the account data fails
  // and the login is not stored despite its success message.
  api().start_routine(api().OnLogin("e@x.com", "pw"));
  answer(R"({"message":"Login successful","data":)" + account_data(huge) + "}");
  EXPECT_FALSE(profile().signed_in());
}

// Each `data` breaks the check differently: a fraction, 2147483648 (one past the 32-bit maximum of
// 2147483647), a word, an object without the count of hands won, and an array. The same data is
// tried as a login and as a user-data reply, since both must check everything before writing
// anything.
TEST_F(WebApisDataTest, ReplyFailingTheWholeCheckWritesNothing) {
  // The planted 77 shows that the old balance survives; a reply written in part would replace it.
  prefs().set_int("Chips", 77);
  const std::string cases[] = {
      account_data("12.5"),
      account_data("2147483648"),
      account_data("\"lots\""),
      R"({"Username":"Ann","PlayerID":"P1","AvtarId":3,"Chips":1,"Star":2,"Gender":"F","Age":3,"HandsPlayed":4})",
      R"([1,2])",
  };
  for (const auto& data : cases) {
    api().start_routine(api().OnLogin("e@x.com", "pw"));
    answer(R"({"message":"Login successful","data":)" + data + "}");
    api().start_routine(api().OnGetUserData());
    answer(R"({"message":"Get Data of given Player","data":)" + data + "}");
    EXPECT_EQ(profile().chips(), 77) << data;
    EXPECT_FALSE(prefs().has_key("isLogin"));
    EXPECT_FALSE(prefs().has_key("UserName"));
  }
  EXPECT_EQ(menu().refreshes, 0);
  EXPECT_TRUE(names.names.empty());
}

TEST_F(WebApisDataTest, UserDataReplyWritesTheProfileButNotIdOrSignIn) {
  sign_in("P1");
  // Clearing everything and putting back only the player id leaves no signed-in flag. If the flag
  // exists after the reply, the reply must have written it.
  prefs().delete_all();
  prefs().set_string("PlayerID", "P1");
  api().start_routine(api().OnGetUserData());
  answer(R"({"message":"Get Data of given Player","data":)" + account_data("\"-20\"") + "}");
  EXPECT_EQ(profile().chips(), -20);
  EXPECT_EQ(profile().hands_won(), 9);
  EXPECT_EQ(profile().player_id(), "P1");
  EXPECT_FALSE(prefs().has_key("isLogin"));
  EXPECT_EQ(menu().refreshes, 1);
  EXPECT_EQ(names.names, Names{"Ann"});
  EXPECT_FALSE(menu().loginPanel->active_self());

  // Two refusals follow the good reply: one without data, and one with valid data under another
  // message. The second would set the balance to 5 if the message were not checked.
  api().start_routine(api().OnGetUserData());
  answer(R"({"message":"Invalid or expired session token"})");
  api().start_routine(api().OnGetUserData());
  answer(R"({"message":"no such player","data":)" + account_data("5") + "}");
  EXPECT_EQ(profile().chips(), -20);
  EXPECT_EQ(menu().refreshes, 1);
}

// The reply's "Chips":1 must not replace the 900 on the device, because a profile update has no
// say over the balance. The avatar arrives as the string "3" and is still stored as a number.
TEST_F(WebApisDataTest, ProfileUpdateStoresWhatTheReplyGivesAndLeavesChips) {
  sign_in("P1");
  prefs().set_int("Chips", 900);
  platform::LogCapture log;
  api().start_routine(api().OnUpdateProfile("Bo", "30", "Male", "3"));
  answer(
      R"({"message":"Profile \"updated\"","data":{"PlayerID":"P1","AvtarId":"3","Username":"Bo","Gender":"Male","Age":"30","Chips":1}})");
  EXPECT_EQ(profile().avatar(), 3);
  EXPECT_EQ(profile().user_name(), "Bo");
  EXPECT_EQ(profile().age(), "30");
  EXPECT_EQ(profile().chips(), 900);
  EXPECT_EQ(menu().refreshes, 1);
  EXPECT_FALSE(menu().editprofilePanel->active_self());
  EXPECT_TRUE(names.names.empty());
  // The message is logged in its JSON form, with the outer quotes and the escaped inner ones,
  // unlike the plain text shown in the login label.
  EXPECT_TRUE(log.contains(R"(Login data ... : "Profile \"updated\"" .....Avid :3)"));

  // Not whole numbers: nothing is sent.
  const size_t sent = http.posts().size();
  api().start_routine(api().OnUpdateProfile("Bo", "thirty", "Male", "3"));
  api().start_routine(api().OnUpdateProfile("Bo", "30", "Male", "3.5"));
  EXPECT_EQ(http.posts().size(), sent);
}

// The message is shown whatever the outcome; here the status is "error" and the text still reaches
// the label.
TEST_F(WebApisDataTest, PasswordResetShowsTheMessageBetweenQuotes) {
  api().start_routine(api().OnForgetPassword("e@x.com"));
  answer(R"({"status":"error","message":"No account for that e-mail"})");
  EXPECT_EQ(menu().messageResetPass->text(), "\"No account for that e-mail\"");
}

// Halves go to the even neighbour: 12.5 becomes 12 and 13.5 becomes 14, where rounding halves up
// would give 13 for the first. Rates may be numbers or strings, and markup in a user name is
// escaped so that it shows as text.
TEST_F(WebApisDataTest, LeaderboardFillsRowsInOrderWithRatesRoundedHalfToEven) {
  api().start_routine(api().OnGetLeaderBoard());
  answer(
      R"({"data":[{"Username":"<b>Al</b>","Rate":66.7},{"Username":"Bea","Rate":"12.5"},{"Username":"Cy","Rate":13.5}]})");
  auto* rows = menu().leaderBoardFlexPanel;
  // A row's children are its columns, and the label sits on the first child of each column.
  auto cell = [&](int row, int col) {
    return rows->child(row)->child(col)->child(0)->get_component<platform::Label>()->text();
  };
  const std::pair<std::string, std::string> want[] = {
      {"&lt;b&gt;Al&lt;/b&gt;", "67 %"}, {"Bea", "12 %"}, {"Cy", "14 %"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cell(i, 0), want[i].first);
    EXPECT_EQ(cell(i, 1), want[i].second);
    EXPECT_TRUE(rows->child(i)->active_self());
  }
  // Rows past the end of the reply stay hidden and keep their initial text, such as "name3" in the
  // fourth row.
  for (int i = 3; i < testing::kLeaderboardRows; ++i) {
    EXPECT_FALSE(rows->child(i)->active_self());
    EXPECT_EQ(cell(i, 0), "name" + std::to_string(i));
  }
}

// In the second reply the first row is valid and the second is not. The first row must stay
// hidden, so the rates are checked before any row is shown.
TEST_F(WebApisDataTest, LeaderboardEmptyOrWithABadRateChangesNothing) {
  for (const char* reply :
       {R"({"data":[]})",
        R"({"data":[{"Username":"Al","Rate":50},{"Username":"Bo","Rate":"n/a"}]})"}) {
    api().start_routine(api().OnGetLeaderBoard());
    answer(reply);
    EXPECT_FALSE(menu().leaderBoardFlexPanel->child(0)->active_self()) << reply;
  }
}

// Runs seven bad replies against six operations. Two of the texts contain "Login successful" but
// are not a complete object with a message, so finding the phrase in the raw text must not be
// enough.
TEST_F(WebApisDataTest, EmptyBrokenOrFailedRepliesChangeNothing) {
  sign_in();
  menu().messageReg->set_text("r");
  menu().messageLogin->set_text("l");
  menu().messageResetPass->set_text("p");
  using Start = std::function<platform::Routine(WebApisData&)>;
  const Start starts[] = {
      [](WebApisData& a) { return a.OnRegister("e", "p", "u"); },
      [](WebApisData& a) { return a.OnLogin("e", "p"); },
      [](WebApisData& a) { return a.OnGetUserData(); },
      [](WebApisData& a) { return a.OnUpdateProfile("u", "1", "Male", "1"); },
      [](WebApisData& a) { return a.OnForgetPassword("e"); },
      [](WebApisData& a) { return a.OnGetLeaderBoard(); },
  };
  // The bracket runs are a megabyte of nesting, open and closed: a reply the
  // reader must refuse without recursing.
  const std::string texts[] = {"",
                               "<html>502</html>",
                               "{\"message\": \"Login successful\"",
                               "\"Login successful\"",
                               std::string(500000, '['),
                               std::string(500000, '[') + std::string(500000, ']'),
                               "fail"};
  for (const auto& text : texts) {
    for (const auto& start : starts) {
      api().start_routine(start(api()));
      if (text == "fail") {
        // The request just started is the last one posted, hence the index. The step then gives
        // the waiting routine a frame in which to see the failure.
        http.fail(http.posts().size() - 1);
        engine.step();
      } else {
        answer(text);
      }
    }
  }
  EXPECT_EQ(menu().messageReg->text(), "r");
  EXPECT_EQ(menu().messageLogin->text(), "l");
  EXPECT_EQ(menu().messageResetPass->text(), "p");
  EXPECT_EQ(menu().refreshes, 0);
  // Signing in at the top does not write this key, so its absence shows that no reply stored a
  // user name.
  EXPECT_FALSE(prefs().has_key("UserName"));
  EXPECT_FALSE(menu().leaderBoardFlexPanel->child(0)->active_self());
  EXPECT_TRUE(menu().loginPanel->active_self());
}

// The same login is started on two owners, the client and the menu, because a routine belongs to
// the object that started it and not to the one that made it. Both replies are successful and
// arrive after the reload, so only the routines' end can explain the empty preferences.
TEST_F(WebApisDataTest, RoutineDiesWithTheObjectThatStartedIt) {
  api().start_routine(api().OnLogin("e", "p"));
  menu().start_routine(api().OnLogin("e", "p"));
  EXPECT_EQ(http.pending().size(), 2u);
  engine.load_scene("Menu");  // the sign-out reload
  engine.step();
  http.reply(0, R"({"message":"Login successful","data":)" + account_data() + "}");
  http.reply(1, R"({"message":"Login successful","data":)" + account_data() + "}");
  engine.run_steps(3);
  EXPECT_FALSE(prefs().has_key("isLogin"));
  EXPECT_EQ(menu().refreshes, 0);
}

TEST_F(WebApisDataTest, NoInternetPanelShowsAtTheFirstCheckAndStays) {
  // Reachability is pinned before the scene loads so that the first check of the new client
  // already finds no network.
  engine.device().pin_reachability(platform::Reachability::not_reachable);
  engine.load_scene("Menu");
  EXPECT_FALSE(api().NoInternetPanel->active_self());
  engine.step();  // first frame: the first check runs without delay
  EXPECT_TRUE(api().NoInternetPanel->active_self());
  engine.device().pin_reachability(platform::Reachability::via_carrier_network);
  platform::LogCapture log;
  engine.advance_seconds(3);
  EXPECT_TRUE(api().NoInternetPanel->active_self());
  // Three seconds give three log lines, one check per second. The checks do notice that the
  // network is back, yet they leave the panel up.
  EXPECT_EQ(log.count("InternetIsOn"), 3u);
}

// The slot holds a weak reference. A second client does not displace a living first one, and does
// not move up when the first is destroyed: the slot stays empty until another client is created.
TEST_F(WebApisDataTest, FirstLiveInstanceKeepsTheSlotAndQuitEndsTheApp) {
  WebApisData* first = &api();
  EXPECT_EQ(WebApisData::_ins(engine).get(), first);
  auto& other = engine.scene()->create_object("Other").add_component<WebApisData>();
  EXPECT_EQ(WebApisData::_ins(engine).get(), first);
  engine.destroy(*engine.scene()->find("Menu"));
  EXPECT_FALSE(WebApisData::_ins(engine));
  auto& third = engine.scene()->create_object("Third").add_component<WebApisData>();
  EXPECT_EQ(WebApisData::_ins(engine).get(), &third);
  (void)other;
  // Called by name, which goes through the client's method table instead of a direct call and so
  // covers that entry too.
  third.call_method("QuitApp");
  EXPECT_TRUE(engine.quit_requested());
}

TEST_F(WebApisDataTest, LogLinesOfALoginNeverShowTheToken) {
  // Runs before the capture begins, so that the check's own log line does not upset the exact
  // comparison of lines below.
  engine.step();  // the first connectivity check
  platform::LogCapture log;
  api().start_routine(api().OnLogin("e", "p"));
  answer(R"({"message":"Wrong password"})");
  EXPECT_EQ(log.lines(), (Names{"True", R"(regstration data ... : {"message":"Wrong password"})",
                                "Wrong password"}));
  // The key matches in either case, the spacing around the colon is kept, and the escaped quote in
  // ab\"cd does not end the value early.
  EXPECT_EQ(redact_tokens(R"({"Token" : "ab\"cd", "x":"y", "token":"zz"})"),
            R"({"Token" : "<redacted>", "x":"y", "token":"<redacted>"})");
  EXPECT_EQ(redact_tokens("token secret-123456 again", "secret-123456"), "token <redacted> again");
}

TEST(RedactTokensTest, EveryKindOfTokenValueIsHiddenAndNothingElse) {
  // A string value keeps its quotes around the placeholder, while a number, array, object or
  // literal is replaced whole, without quotes. The "}" inside "b}" must not close the nested
  // object. A string cut short is hidden to the end of the text, and the word "token" counts as a
  // key only when a colon follows it.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"Token":98765432109876,"n":1})", R"({"Token":<redacted>,"n":1})"},
      {R"({"TOKEN" :-1.5e3 })", R"({"TOKEN" :<redacted> })"},
      {R"({"Token":{"a":"b}","c":[1,{"d":2}]},"n":1})", R"({"Token":<redacted>,"n":1})"},
      {R"({"Token":["x","y"]})", R"({"Token":<redacted>})"},
      {R"({"Token":true})", R"({"Token":<redacted>})"},
      {R"({"Token":"<redacted>"})", R"({"Token":"<redacted>"})"},
      {R"({"Token":"abc)", R"({"Token":"<redacted>")"},  // cut short
      {R"({"Token":)", R"({"Token":)"},
      {R"({"Token")", R"({"Token")"},
      {R"({"m":""token" is a word","token":"t"})",
       R"({"m":""token" is a word","token":"<redacted>"})"},
      {R"({"type":"token","x":"token"})", R"({"type":"token","x":"token"})"},
  };
  // The first argument is the input and the second the expected text; no separate token is given,
  // so these cases rest on the key search alone.
  for (const auto& [text, want] : cases) EXPECT_EQ(redact_tokens(text), want) << text;
  // A given token that is itself a piece of the placeholder.
  for (const char* token : {"<redacted>", "redacted", "edacted>", "<redacted><redacted>"})
    EXPECT_EQ(redact_tokens(std::string("x ") + token + " y", token), "x <redacted> y") << token;
  // Linear: a megabyte of tokens is one pass.
  std::string many;
  // Each eight-character value becomes the ten-character placeholder, so the text grows by 2 per
  // entry, or 100000 in all. The token is also passed in, and a value replaced under both rules
  // would give a different size.
  for (int i = 0; i < 50000; ++i) many += R"({"Token":"abcdefgh"},)";
  EXPECT_EQ(redact_tokens(many, "abcdefgh").size(), many.size() + 50000 * 2);
}

// A login reply's token, hostile or odd, is stored and used, and the next log
// line that holds it (the outbox's reply line) neither hangs nor shows it.
TEST_F(WebApisDataTest, HostileTokensNeverHangTheLogOrShowInIt) {
  // The first of each pair is the raw JSON value in the reply, the second the text the profile
  // should hold. Strings lose their quotes, while a number or an object is kept as its JSON text.
  const std::pair<std::string, std::string> tokens[] = {
      {R"("<redacted>")", "<redacted>"},
      {R"("redacted")", "redacted"},
      {R"("d><redacted><re")", "d><redacted><re"},
      {"98765432109876", "98765432109876"},
      {R"({"k":"inner-secret-1"})", R"({"k":"inner-secret-1"})"},
  };
  for (const auto& [json, stored] : tokens) {
    prefs().delete_all();
    api().start_routine(api().OnLogin("e@x.com", "pw"));
    platform::LogCapture log;
    answer(R"({"message":"Login successful","data":)" + account_data("1200", ",\"Token\":" + json) +
           "}");
    ASSERT_EQ(profile().token(), stored);
    // A chip change makes the client send the stored token, and its reply then brings the token
    // back twice: under "Token", and under "echo", where only a search for the token's own text
    // can find it.
    api().CallUpdateChipsAPI(-5);
    EXPECT_EQ(last().field("Token"), stored);
    answer(R"({"message":"done","data":{"Outcome":"applied","Token":)" + json + R"(,"echo":")" +
           json_quote_for_test(stored) + R"("}})");
    EXPECT_TRUE(outbox->entries().empty());
    // Only these two tokens are searched for. The others are made of pieces of the placeholder, so
    // a correctly redacted line could contain them as well.
    for (const auto& line : log.lines()) {
      EXPECT_EQ(line.find("98765432109876"), std::string::npos) << line;
      EXPECT_EQ(line.find("inner-secret-1"), std::string::npos) << line;
    }
    // Makes sure that something was logged, since the searches above would also pass on an empty
    // log.
    EXPECT_TRUE(log.contains_substring("Login data ... : ")) << json;
  }
}

}  // namespace
}  // namespace account
