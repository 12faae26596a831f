/*
 * Checks form encoding, the rule for which URLs may be fetched, the curl transport and the fake
 * one. The curl tests that need a peer run a small non-blocking server in the test's own loop, so
 * a single thread plays both sides: it serves the socket, waits on the transport, then steps the
 * engine until the request is done. Servers and ports are on loopback, so no outside host has to
 * answer.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/engine.h"
#include "platform/http/curl_transport.h"
#include "platform/http/fake_transport.h"
#include "platform/http/loopback_port.h"
#include "platform/log.h"

namespace platform {
namespace {

TEST(HttpFormTest, FieldsKeepTheirOrderAndArePercentEncodedAsUtf8) {
  Form f;
  f.add_field("method", "registration");
  f.add_field("Email", "a+b@x.com");
  f.add_field("Username", "Zoë & co=1");
  f.add_field("Chips", -50);
  EXPECT_EQ(f.encoded(),
            "method=registration&Email=a%2Bb%40x.com&Username=Zo%C3%AB%20%26%20co%3D1&Chips=-50");
  EXPECT_EQ(percent_encode("A-z_0.9~"), "A-z_0.9~");
}

TEST(HttpUrlTest, PlainHttpIsAllowedOnlyToLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"https://accounts.example.com/RududIzez/API/api.php", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://127.5.6.7/x", true},
      {"http://[::1]:8080/x", true},
      {"http://localhost:8080/x", true},
      {"http://accounts.example.com/x", false},
      {"http://127.0.0.1.example.com/x", false},
      {"http://10.0.0.1/x", false},
      {"ftp://127.0.0.1/x", false},
      {"not a url", false},
  };
  for (const auto& [url, allowed] : cases) {
    std::string reason;
    EXPECT_EQ(url_allowed(url, &reason), allowed) << url;
    // The reason must be empty exactly when the URL is allowed, so a refusal without an
    // explanation fails here too.
    EXPECT_EQ(reason.empty(), allowed) << url;
  }
}

// A refused URL gives a request that is already done when post_form returns, so this test needs
// neither an engine nor a polling loop.
TEST(HttpTransportTest, RefusedUrlEndsAsAFailedTransferWithALoggedReason) {
  LogCapture log;
  CurlTransport t;
  auto r = t.post_form("http://accounts.example.com/api.php", Form{});
  EXPECT_TRUE(r->is_done());
  EXPECT_TRUE(r->failed());
  EXPECT_EQ(r->text(), "");
  EXPECT_TRUE(log.contains_substring("plain http is allowed only to the loopback host"));
}

// A one-connection HTTP server on 127.0.0.1 run from the test's own loop.
class LoopbackServer {
 public:
  // The zeroed address asks for port 0, which lets the kernel pick a free port; getsockname then
  // reads back which one it was. Listening starts here, so a client can connect before serve() has
  // accepted anything.
  LoopbackServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // With a blocking socket, accept() would hang the one thread that also has to drive the
    // client.
    fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~LoopbackServer() {
    if (conn_ >= 0) close(conn_);
    close(fd_);
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/RududIzez/API/api.php";
  }
  // Reads what has arrived; answers once the whole body is in when `answer` is set.
  void serve(bool answer) {
    if (conn_ < 0) {
      conn_ = accept(fd_, nullptr, nullptr);
      // Nobody has connected yet; a later call tries again.
      if (conn_ < 0) return;
      fcntl(conn_, F_SETFL, O_NONBLOCK);
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(conn_, buf, sizeof buf)) > 0) received.append(buf, n);
    const auto head = received.find("\r\n\r\n");
    if (!answer || answered_ || head == std::string::npos) return;
    // The 16 skipped below is the length of "Content-Length: ", and stoul stops at the line end.
    const auto cl = received.find("Content-Length: ");
    const size_t want = std::stoul(received.substr(cl + 16));
    // The body starts 4 bytes after `head`, past the blank line. For "method=login&Email=a%40b.c"
    // the server waits until 26 bytes have followed it.
    if (received.size() - head - 4 < want) return;
    const std::string body = R"({"status":"ok","message":"hi"})";
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)!write(conn_, reply.data(), reply.size());
    answered_ = true;
  }
  std::string received;

 private:
  int fd_ = -1, conn_ = -1, port_ = 0;
  bool answered_ = false;
};

// The port was bound and released a moment ago, so a connection to it should be refused; nothing
// keeps it reserved.
std::string closed_port_url() {
  return "http://127.0.0.1:" + std::to_string(unused_loopback_port()) + "/";
}

// Returns false if ten seconds pass first, so a request that never completes fails the test
// instead of hanging it.
bool run_until_done(Engine& e, CurlTransport& t, LoopbackServer& s, const HttpRequest& r,
                    bool answer) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!r.is_done() && std::chrono::steady_clock::now() < deadline) {
    s.serve(answer);
    t.wait(20);
    e.step();
  }
  return r.is_done();
}

TEST(HttpTransportTest, PostsTheFormFromTheEnginesFrameAndReturnsTheReply) {
  Engine e;
  CurlTransport t({}, &e);
  LoopbackServer s;
  Form f;
  f.add_field("method", "login");
  f.add_field("Email", "a@b.c");
  auto r = t.post_form(s.url(), f);
  EXPECT_FALSE(r->is_done());
  ASSERT_TRUE(run_until_done(e, t, s, *r, true));
  EXPECT_FALSE(r->failed()) << r->error();
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->text(), R"({"status":"ok","message":"hi"})");
  EXPECT_NE(s.received.find("POST /RududIzez/API/api.php HTTP/1.1"), std::string::npos);
  EXPECT_NE(s.received.find("application/x-www-form-urlencoded"), std::string::npos);
  // Starting the match at the blank line proves that the body begins with the first field.
  EXPECT_NE(s.received.find("\r\n\r\nmethod=login&Email=a%40b.c"), std::string::npos);
  EXPECT_EQ(t.in_flight(), 0u);
}

TEST(HttpTransportTest, StalledServerEndsAsAFailedTransfer) {
  Engine e;
  HttpSettings settings;
  // A one-second limit lets the stall end the transfer well within the loop's ten seconds.
  settings.low_speed_seconds = 1;
  CurlTransport t(settings, &e);
  LoopbackServer s;
  auto r = t.post_form(s.url(), Form{});
  ASSERT_TRUE(run_until_done(e, t, s, *r, false));
  EXPECT_TRUE(r->failed());
  EXPECT_EQ(r->text(), "");
}

TEST(HttpTransportTest, ClosedPortFailsAndClosingTheTransportFailsWhatIsInFlight) {
  Engine e;
  // Declared outside the block so that the results can still be read after the transport is
  // destroyed.
  std::shared_ptr<HttpRequest> r1, r2;
  {
    CurlTransport t({}, &e);
    LoopbackServer s;
    r2 = t.post_form(s.url(), Form{});  // accepted by the kernel, never answered
    r1 = t.post_form(closed_port_url(), Form{});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // This loop never calls serve(), which keeps r2 pending while r1 fails.
    while (!r1->is_done() && std::chrono::steady_clock::now() < deadline) {
      t.wait(20);
      e.step();
    }
    EXPECT_TRUE(r1->failed());
    EXPECT_FALSE(r2->is_done());
  }
  EXPECT_TRUE(r2->failed());
}

TEST(FakeTransportTest, RecordsPostsAndCompletesThemWhenTold) {
  FakeTransport t;
  Form f;
  f.add_field("method", "GetLeaderBoard");
  auto r = t.post_form("https://x/api.php", f);
  // Posts are named by their index, starting at 0, and an index leaves pending() once it has been
  // replied to.
  ASSERT_EQ(t.pending(), std::vector<size_t>{0});
  EXPECT_EQ(t.post(0).names(), std::vector<std::string>{"method"});
  EXPECT_EQ(t.post(0).field("method"), "GetLeaderBoard");
  t.reply(0, "{}");
  EXPECT_TRUE(r->is_done());
  EXPECT_EQ(r->text(), "{}");
  EXPECT_TRUE(t.pending().empty());
}

}  // namespace
}  // namespace platform
