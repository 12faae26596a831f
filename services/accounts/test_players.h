// The requests the account tests send for a player, to a TestServer or a
// Connection of one (anything with post(body)).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "services/accounts/test_server.h"

namespace accounts::testing {

struct Player {
  std::string id;
  std::string token;
};

// Registers an account and returns its id and token. A reply without data records a test failure
// and gives an empty Player instead of throwing, so the calling test goes on with blank
// credentials.
template <class To>
Player registered(To& s, const std::string& email, const std::string& password = "pw 1",
                  const std::string& name = "ann") {
  Reply r = s.post("method=registration&Email=" + enc(email) + "&Username=" + enc(name) +
                   "&Password=" + enc(password));
  EXPECT_EQ(r.status, 200u) << r.body;
  EXPECT_TRUE(r.has_data()) << r.body;
  if (!r.has_data()) return {};
  return {r.data().at("PlayerID").get<std::string>(), r.data().at("Token").get<std::string>()};
}

template <class To>
Reply login(To& s, const std::string& email, const std::string& password) {
  return s.post("method=login&Email=" + enc(email) + "&Password=" + enc(password));
}

template <class To>
Reply chips(To& s, const Player& p, int delta, const std::string& request_id = "") {
  // The id, token and request id go in unencoded, so they must hold no character that a form body
  // treats specially. An empty request_id leaves its field out altogether.
  return s.post("method=UpdateChips&PlayerID=" + p.id + "&Chips=" + std::to_string(delta) +
                "&Token=" + p.token + (request_id.empty() ? "" : "&RequestID=" + request_id));
}

template <class To>
Reply count(To& s, const Player& p, const std::string& counter,
            const std::string& request_id = "") {
  // An empty counter drops the Counter field, so the request goes out without naming one.
  return s.post("method=UpdateGameCount&PlayerID=" + p.id +
                (counter.empty() ? "" : "&Counter=" + counter) + "&Token=" + p.token +
                (request_id.empty() ? "" : "&RequestID=" + request_id));
}

template <class To>
Reply user_data(To& s, const Player& p) {
  return s.post("method=GetUserData&PlayerId=" + p.id + "&Token=" + p.token);
}

// Gives a string's bare contents where dump() would keep the quotes, so "7" and 7 both come out as
// 7.
inline std::string text(const nlohmann::json& v) {
  return v.is_string() ? v.get<std::string>() : v.dump();
}

}  // namespace accounts::testing
