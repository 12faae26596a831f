// Form posts over HTTPS. A transport starts a POST of a URL-encoded form and
// hands back a request object that completes later, on the main thread, when
// the transport is polled. Routines wait for it with `co_await request`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Engine;

struct FormField {
  std::string name;
  std::string value;
  friend bool operator==(const FormField&, const FormField&) = default;
};

// An ordered list of fields; the body keeps the order they were added in.
class Form {
 public:
  void add_field(std::string name, std::string value) {
    fields_.push_back({std::move(name), std::move(value)});
  }
  void add_field(std::string name, int64_t value) {
    add_field(std::move(name), std::to_string(value));
  }
  const std::vector<FormField>& fields() const { return fields_; }
  // "a=1&b=x%20y": UTF-8 bytes, every byte outside A-Z a-z 0-9 - . _ ~ as %XX.
  std::string encoded() const;

 private:
  std::vector<FormField> fields_;
};

std::string percent_encode(std::string_view text);

class HttpRequest {
 public:
  bool is_done() const { return done_; }
  // The reply body; empty when the transfer failed.
  const std::string& text() const { return text_; }
  // The HTTP status of the reply; 0 when none arrived.
  long status() const { return status_; }
  // Why the transfer failed; empty when a reply arrived.
  const std::string& error() const { return error_; }
  bool failed() const { return done_ && !error_.empty(); }

  // Called by transports.
  void complete(long status, std::string body);
  void fail(std::string reason);

 private:
  bool done_ = false;
  long status_ = 0;
  std::string text_;
  std::string error_;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Starts the transfer now; the form's data is copied.
  virtual std::shared_ptr<HttpRequest> post_form(const std::string& url, const Form& form) = 0;
};

// Whether a URL may be fetched: https anywhere, plain http only to the
// loopback host. On refusal `reason` says why.
bool url_allowed(const std::string& url, std::string* reason);

}  // namespace platform
