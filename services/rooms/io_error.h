// The one place I/O errors of the server end up.
#pragma once

#include <boost/beast/core/error.hpp>
#include <string_view>

namespace rooms {

// True for the errors a normal close produces (peer closed, operation
// cancelled on shutdown, TLS peer without close_notify): not worth a line.
bool is_shutdown_noise(const boost::beast::error_code& ec);

// Logs ec with what failed and on which connection, unless it is shutdown noise.
void report_io_error(const boost::beast::error_code& ec, std::string_view what,
                     std::string_view context);

}  // namespace rooms
