// The byte pipe between a client and the room service. One frame is one
// WebSocket binary message: one or more encoded messages back to back.
// Implementations never block and never call back: the client polls them
// from the engine's main loop.
#pragma once

#include <string>

namespace platform::net {

struct TransportEvent {
  enum Kind { opened, frame, closed, failed };
  Kind kind = frame;
  std::string data;  // the frame, or the cause of a close or failure
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Starts connecting; `opened` or `failed` follows.
  virtual void open(const std::string& address) = 0;
  virtual void send(std::string frame) = 0;
  // Closes without a `closed` event.
  virtual void close() = 0;
  // The next event, if any.
  virtual bool poll(TransportEvent& out) = 0;
};

}  // namespace platform::net
