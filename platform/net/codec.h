// MessagePack encoding of the rooms protocol (docs/rooms-protocol.md).
// A frame (one WebSocket binary message) carries one or more messages back to
// back; every message is one MessagePack array [kind, fields...].
// Decoding never throws: malformed input gives an error text and no messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/net/messages.h"

namespace platform::net {

// Limits applied while decoding, so that a small frame cannot ask for huge allocations.
struct DecodeLimits {
  size_t max_array = 4096;
  size_t max_map = 256;
  size_t max_text = 65536;
  size_t max_depth = 6;
};

// Appends one encoded message to out (several appends make one frame).
void encode(const ClientMessage& msg, std::string& out);
void encode(const ServerMessage& msg, std::string& out);
std::string encode(const ClientMessage& msg);
std::string encode(const ServerMessage& msg);

template <typename M>
struct Decoded {
  std::vector<M> messages;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

// Decodes a whole frame; any malformed message rejects the whole frame.
Decoded<ClientMessage> decode_client_frame(std::string_view frame, const DecodeLimits& limits = {});
Decoded<ServerMessage> decode_server_frame(std::string_view frame, const DecodeLimits& limits = {});

// The encodings of RpcEvent{sender, calls} and StreamEvent{entries}, made
// without building those messages: the room forwards what it was given.
void encode_rpc_event(PlayerNumber sender, const std::vector<Call>& calls, std::string& out);
void encode_stream_event(const std::vector<const StreamEntry*>& entries, std::string& out);

// The kind number that starts each message on the wire.
uint8_t kind_of(const ClientMessage& msg);
uint8_t kind_of(const ServerMessage& msg);

}  // namespace platform::net
