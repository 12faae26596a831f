/*
 * Separates the errors of ordinary disconnects and cancelled operations, which stay silent, from
 * the rest, which are logged as warnings.
 */
#include "services/rooms/io_error.h"

#include <spdlog/spdlog.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

namespace rooms {

namespace net = boost::asio;
namespace beast = boost::beast;

// The codes come from each layer a connection may use: sockets, WebSocket, HTTP and TLS. A timeout
// is not among them, so it is logged.
bool is_shutdown_noise(const beast::error_code& ec) {
  return ec == net::error::operation_aborted || ec == net::error::eof ||
         ec == net::error::connection_reset || ec == net::error::broken_pipe ||
         ec == net::error::not_connected || ec == net::error::bad_descriptor ||
         ec == beast::websocket::error::closed || ec == beast::http::error::end_of_stream ||
         ec == net::ssl::error::stream_truncated;
}

void report_io_error(const beast::error_code& ec, std::string_view what, std::string_view context) {
  if (!ec || is_shutdown_noise(ec)) return;
  spdlog::warn("{}: {} failed: {}", context, what, ec.message());
}

}  // namespace rooms
