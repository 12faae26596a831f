/*
 * Checks the codec from the outside. Sample messages are encoded and decoded back, frames built by
 * hand or damaged at random go to the decoders, and the text checks run over a table of byte
 * strings. The round trips rest on the messages' own equality, which covers the type held in a
 * Value as well as its content. Rejection has two parts throughout: an error text is set and no
 * message is returned, not even one decoded before the bad part.
 */
#include "platform/net/codec.h"

#include <gtest/gtest.h>

#include <msgpack.hpp>
#include <random>

namespace platform::net {
namespace {

// Between them the first call's arguments hold each type a Value can have, with both an absent and
// an empty text, and the second call has no arguments at all. The random test also uses these
// messages as its starting bytes.
std::vector<ClientMessage> client_samples() {
  Properties props{{"type", int32_t{100}}, {"label", std::string("x")}, {"none", NoText{}}};
  return {
      Hello{"poker", "0.9", "Ann"},
      JoinLobby{},
      SetName{""},
      CreateRoom{{"Poker Table 1234", 4, props, {"type"}, true, false}},
      JoinRoom{"Poker Table 1234"},
      LeaveRoom{},
      Instantiate{10001, "Seat", 0, 5, -1.5f},
      Destroy{10001},
      Rpc{RpcMode::to_player,
          3,
          {{1,
            "SyncFirstTime",
            {NoText{}, std::string(), std::string("1@0@KD@2S$"), int32_t{-7}, true, 0.25f}},
           {10001, "Note", {}}}},
      StreamWrite{
          {{1, {0.5f}}, {20001, {false, int32_t{900}, int32_t{2}, std::string("Call"), true}}}},
      LoadScene{"Table"},
  };
}

// The two Joined samples differ in the optional scene, one holding a name and the other nothing,
// so both forms of that field are encoded. Empty lists, maps and names appear here too, since
// their length of zero must survive as well.
std::vector<ServerMessage> server_samples() {
  return {
      Welcome{},
      LobbyJoined{},
      RoomList{12, 3, {{"Poker Table 1234", 1, 4, {{"type", int32_t{100}}}}, {"b", 2, 0, {}}}},
      Refused{RefusedRequest::create, 1, "A room with this name already exists."},
      Joined{{"T", 8, {{"type", int32_t{300}}}, {"type"}, true, true},
             false,
             2,
             {{1, "Ann"}, {2, "Bob"}},
             1,
             "Table"},
      Joined{{"T", 0, {}, {}, false, true}, true, 1, {{1, ""}}, 1, std::nullopt},
      PlayerJoined{{4, "Dan"}},
      PlayerLeft{2},
      MasterChanged{3},
      PlayerRenamed{{3, "Cid"}},
      Instantiated{20001, 2, "Seat", 0, 5, 0},
      Destroyed{20001},
      RpcEvent{2, {{1, "ChangeTurn", {int32_t{50}, int32_t{7}}}}},
      StreamEvent{{{1, {12.5f}}}},
      SceneLoad{"Table"},
      LeftRoom{},
      Closing{"flood"},
  };
}

// Each sample travels in a frame of its own, so exactly one message must come back. A failed
// ASSERT returns from this helper only, not from the calling test: the remaining samples of the
// list are skipped, but the caller goes on to its next list.
template <typename Msg, typename Decode>
void expect_each_round_trips(const std::vector<Msg>& samples, Decode decode) {
  for (auto& m : samples) {
    auto d = decode(encode(m));
    ASSERT_TRUE(d.ok()) << d.error << " kind " << int(kind_of(m));
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0], m) << "kind " << int(kind_of(m));
  }
}

TEST(RoomsCodec, EveryMessageOfBothDirectionsRoundTrips) {
  // The lambda supplies the default limits. A plain pointer to the decode function would lose that
  // default argument and could not be called with the frame alone.
  expect_each_round_trips(client_samples(),
                          [](std::string_view f) { return decode_client_frame(f); });
  expect_each_round_trips(server_samples(),
                          [](std::string_view f) { return decode_server_frame(f); });
}

TEST(RoomsCodec, AnAbsentTextStaysDistinctFromAnEmptyOne) {
  Rpc m{RpcMode::all, 0, {{1, "X", {NoText{}, std::string()}}}};
  auto d = decode_client_frame(encode(ClientMessage(m)));
  ASSERT_TRUE(d.ok());
  // This refers into d.messages, so d must outlive it. std::get throws if the message came back as
  // another type.
  const auto& args = std::get<Rpc>(d.messages[0]).calls[0].args;
  EXPECT_TRUE(std::holds_alternative<NoText>(args[0]));
  EXPECT_EQ(std::get<std::string>(args[1]), "");
}

TEST(RoomsCodec, OneFrameCarriesSeveralMessagesInOrder) {
  std::string frame;
  auto samples = server_samples();
  // This overload appends, so the messages lie back to back with no separator; each MessagePack
  // array states its own length, which is how the decoder finds the next one.
  for (auto& m : samples) encode(m, frame);
  auto d = decode_server_frame(frame);
  ASSERT_TRUE(d.ok()) << d.error;
  EXPECT_EQ(d.messages, samples);
}

// Value equality compares the alternative too, so an integer arriving for a
// float fails the round trip.
TEST(RoomsCodec, WholeValuedFloatsArriveAsFloatsWhereverTheyTravel) {
  // The values are whole because those are the ones an encoder could shorten to integers; 16777216
  // is 2^24. Since -0.0f == 0.0f, that entry checks the type and not the sign.
  for (float f : {0.0f, -0.0f, 1.0f, -3.0f, 30.0f, 16777216.0f}) {
    SCOPED_TRACE(f);
    const Properties props{{"f", f}};
    // The same float travels as a stream value, a call argument, a property and a coordinate. The
    // int32_t beside it in the stream entry must still come back as an integer.
    const std::vector<ClientMessage> client = {
        StreamWrite{{{1, {f, int32_t{2}}}}},
        Rpc{RpcMode::all, 0, {{1, "X", {f}}}},
        CreateRoom{{"T", 4, props, {}, true, true}},
        Instantiate{1, "Seat", f, f, f},
    };
    const std::vector<ServerMessage> server = {
        StreamEvent{{{1, {f, int32_t{2}}}}},
        RpcEvent{1, {{1, "X", {f}}}},
    };
    expect_each_round_trips(client, [](std::string_view b) { return decode_client_frame(b); });
    expect_each_round_trips(server, [](std::string_view b) { return decode_server_frame(b); });
  }
}

// Writes raw MessagePack, for frames that encode() cannot produce. The result is copied with its
// size because the bytes may include zeros.
std::string pack(const std::function<void(msgpack::packer<msgpack::sbuffer>&)>& fn) {
  msgpack::sbuffer b;
  msgpack::packer<msgpack::sbuffer> p(b);
  fn(p);
  return std::string(b.data(), b.size());
}

TEST(RoomsCodec, MalformedFramesAreRejectedWithAReason) {
  const std::string good = encode(ClientMessage(JoinRoom{"T"}));
  struct Case {
    const char* what;
    std::string frame;
  };
  // Some cases have their reason in the bytes: the array of 100000 is a bare header, over the
  // default max_array of 4096, and 0xc1 is the one byte MessagePack never assigns a meaning.
  const std::vector<Case> cases = {
      {"empty frame", ""},
      {"truncated message", good.substr(0, good.size() - 1)},
      {"not an array", pack([](auto& p) { p.pack(5); })},
      {"empty array", pack([](auto& p) { p.pack_array(0); })},
      {"kind is a text", pack([](auto& p) {
         p.pack_array(1);
         p.pack(std::string("x"));
       })},
      {"unknown kind", pack([](auto& p) {
         p.pack_array(1);
         p.pack(200);
       })},
      {"a server kind sent by a client", encode(ServerMessage(RpcEvent{1, {{1, "X", {}}}}))},
      {"too few fields", pack([](auto& p) {
         // Kind 5 takes one field after the kind, so an array of one element is short by one and
         // the array of three below is long by one.
         p.pack_array(1);
         p.pack(5);
       })},
      {"too many fields", pack([](auto& p) {
         p.pack_array(3);
         p.pack(5);
         p.pack(std::string("a"));
         p.pack(1);
       })},
      {"wrong field type", pack([](auto& p) {
         p.pack_array(2);
         p.pack(5);
         p.pack(7);
       })},
      {"integer beyond 32 bits", pack([](auto& p) {
         // 2^40 is far above 2147483647, the largest int32_t, so it must be refused and not cut
         // down to its low bits.
         p.pack_array(2);
         p.pack(8);
         p.pack(int64_t{1} << 40);
       })},
      {"unknown call mode", pack([](auto& p) {
         p.pack_array(4);
         p.pack(9);
         // RpcMode ends at 2, so 7 names no mode.
         p.pack(7);
         p.pack(0);
         p.pack_array(0);
       })},
      {"value of an unsupported type", pack([](auto& p) {
         p.pack_array(4);
         p.pack(9);
         p.pack(0);
         p.pack(0);
         // From here the nesting is a list of one call, the call as [view, method, args], and one
         // argument that is itself an empty array, which no alternative of Value can hold.
         p.pack_array(1);
         p.pack_array(3);
         p.pack(1);
         p.pack(std::string("M"));
         p.pack_array(1);
         p.pack_array(0);
       })},
      {"array longer than the limit", pack([](auto& p) { p.pack_array(100000); })},
      {"a good message followed by garbage", good + "\xc1"},
  };
  for (auto& c : cases) {
    auto d = decode_client_frame(c.frame);
    EXPECT_FALSE(d.ok()) << c.what;
    EXPECT_TRUE(d.messages.empty()) << c.what;
  }
}

TEST(RoomsCodec, RandomBytesNeverCrashTheDecoder) {
  // The fixed seed gives the same 3000 frames on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string base;
  for (auto& m : client_samples()) encode(m, base);
  for (int i = 0; i < 3000; ++i) {
    std::string f = base;
    // Flip a few bytes of a valid frame, or cut it, or make it up from nothing.
    if (i % 3 == 0) {
      // Gives 0 to 63 bytes, so the empty frame can occur too.
      f.resize(rng() % 64);
      for (auto& ch : f) ch = static_cast<char>(rng());
    } else {
      // Overwrites one to five bytes, possibly the same one twice. When i % 3 is 2 the frame is
      // then also cut to a shorter length, which may be 0.
      for (int k = 0; k < 1 + i % 5; ++k) f[rng() % f.size()] = static_cast<char>(rng());
      if (i % 3 == 2) f.resize(rng() % f.size());
    }
    auto c = decode_client_frame(f);
    auto s = decode_server_frame(f);
    // Success is allowed, because a changed byte inside a text or number can leave the frame
    // valid. What may not happen is an error together with messages.
    EXPECT_TRUE(c.ok() || c.messages.empty());
    EXPECT_TRUE(s.ok() || s.messages.empty());
  }
}

TEST(TextCheck, TellsWellFormedUtf8AndPlainTextApart) {
  // The text is a std::string and not a char pointer so that the entry with a zero byte inside
  // keeps its full length of 3.
  struct Case {
    std::string text;
    bool utf8, plain;
  };
  const std::vector<Case> cases = {
      {"", true, true},
      {"Poker Table 12", true, true},
      {"Zo\xc3\xab \xe2\x99\xa0 \xf0\x9f\x82\xa1", true, true},  // ë ♠ and a playing card
      {"\xf4\x8f\xbf\xbf", true, true},                          // U+10FFFF
      {"a\tb", true, false},
      {std::string("a\0b", 3), true, false},
      {"\x7f", true, false},
      {"\xc2\x9f", true, false},  // U+009F, a C1 control
      {"\xc2\xa0", true, true},   // U+00A0, the first after them
      {"\xff", false, false},
      {"\xc3", false, false},              // cut short
      {"\xc0\xaf", false, false},          // overlong '/'
      {"\xe0\x80\xaf", false, false},      // overlong '/'
      {"\xed\xa0\x80", false, false},      // a surrogate
      {"\xf4\x90\x80\x80", false, false},  // above U+10FFFF
      {"\x80", false, false},
  };
  // The two answers are checked separately: text may be well-formed and still not plain, but the
  // malformed entries must fail both.
  for (auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.text), c.utf8) << ::testing::PrintToString(c.text);
    EXPECT_EQ(plain_text(c.text), c.plain) << ::testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace platform::net
