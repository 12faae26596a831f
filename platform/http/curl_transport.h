// The libcurl transport: one multi handle, driven by poll() from the engine's
// frame (it registers itself as a poller), so transfers never block the game.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/http/http.h"

namespace platform {

struct HttpSettings {
  // A connection that is not up within this time fails.
  long connect_timeout_ms = 10000;
  // A transfer slower than low_speed_bytes per second for low_speed_seconds fails.
  long low_speed_bytes = 1;
  long low_speed_seconds = 30;
  // Extra certificate authorities (PEM file); empty: the system's set.
  std::string ca_file;
  // Replies longer than this fail rather than filling memory.
  size_t max_reply_bytes = 4 << 20;

  // Defaults, overridden by POKER_HTTP_CONNECT_TIMEOUT_MS, POKER_HTTP_LOW_SPEED_BYTES,
  // POKER_HTTP_LOW_SPEED_SECONDS and POKER_HTTP_CA_FILE.
  static HttpSettings from_env();
};

class CurlTransport final : public HttpTransport {
 public:
  // With an engine, polls itself at the start of every frame.
  explicit CurlTransport(HttpSettings settings = {}, Engine* engine = nullptr);
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  std::shared_ptr<HttpRequest> post_form(const std::string& url, const Form& form) override;
  // Moves every transfer on and completes the finished ones.
  void poll();
  // Waits up to timeout_ms for socket activity (for tools and loopback tests).
  void wait(int timeout_ms);
  size_t in_flight() const { return transfers_.size(); }

 private:
  struct Transfer;
  HttpSettings settings_;
  Engine* engine_;
  int poller_ = 0;
  void* multi_ = nullptr;                                 // CURLM*
  std::map<void*, std::unique_ptr<Transfer>> transfers_;  // by CURL*
};

}  // namespace platform
