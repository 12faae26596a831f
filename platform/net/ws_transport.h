// The WebSocket transport to poker-rooms (Boost.Beast), polled from the
// engine's main loop: no threads of its own. Addresses: "ws://host:port/path",
// "wss://host:port/path" (TLS, the server's certificate checked against the
// system's roots, or ca_file when set) or plain "host:port".
// Frames sent while a write is in flight go out together as one frame, up to
// max_send_frame bytes (the server's limit on a frame).
#pragma once

#include <memory>
#include <string>

#include "platform/net/transport.h"

namespace platform::net {

struct WsTransportOptions {
  std::string ca_file;                 // extra trusted certificates for wss (PEM)
  size_t max_frame = 4 * 1024 * 1024;  // larger frames from the server close the connection
  size_t max_send_frame = 64 * 1024;   // frames are joined up to this size, never beyond
};

class WsTransport final : public Transport {
 public:
  explicit WsTransport(WsTransportOptions options = {});
  ~WsTransport() override;
  void open(const std::string& address) override;
  void send(std::string frame) override;
  void close() override;
  bool poll(TransportEvent& out) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Splits an address into scheme, host, port and path; false when it is not one.
struct WsAddress {
  bool tls = false;
  std::string host;
  std::string port;
  std::string path = "/";
};
bool parse_ws_address(const std::string& address, WsAddress& out);

}  // namespace platform::net
