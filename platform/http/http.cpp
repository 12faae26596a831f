/*
 * Holds the parts of HTTP that transports share: form encoding, the one-time result of a request
 * and the rule for which URLs may be posted to. It also implements the fake transport, which
 * stores each post with its encoded body and leaves the request open until a test finishes it.
 * URLs are taken apart by libcurl's own parser.
 */
#include "platform/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "platform/http/fake_transport.h"

namespace platform {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned matters: a negative char would index outside kHex. A space, 0x20, gives digits 2 and
  // 0 and becomes "%20"; UTF-8 text is escaped byte by byte.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string Form::encoded() const {
  std::string out;
  for (const auto& f : fields_) {
    // Each pair adds at least "=", so a non-empty string means a pair came before. Fields a = "b
    // c" and d = "" give "a=b%20c&d=".
    if (!out.empty()) out += '&';
    out += percent_encode(f.name);
    out += '=';
    out += percent_encode(f.value);
  }
  return out;
}

void HttpRequest::complete(long status, std::string body) {
  // The first outcome wins, whether a reply or a failure; later calls change nothing.
  if (done_) return;
  done_ = true;
  status_ = status;
  text_ = std::move(body);
}

void HttpRequest::fail(std::string reason) {
  if (done_) return;
  done_ = true;
  // An empty reason is replaced so that a failed request has an error text.
  error_ = reason.empty() ? "transfer failed" : std::move(reason);
}

namespace {
bool loopback_host(std::string host) {
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

struct UrlParts {
  std::string scheme, host;
};

bool split_url(const std::string& url, UrlParts& parts) {
  // The deleter frees the URL handle on every return path.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
  if (ok) {
    parts.scheme = scheme;
    parts.host = host;
  }
  // The strings belong to libcurl's allocator and were copied above. Either may still be null if a
  // lookup failed, which curl_free() accepts.
  curl_free(scheme);
  curl_free(host);
  return ok;
}
}  // namespace

// The reason is written only on refusal and may be null if the caller does not need it.
bool url_allowed(const std::string& url, std::string* reason) {
  UrlParts parts;
  auto refuse = [&](std::string why) {
    if (reason) *reason = std::move(why);
    return false;
  };
  if (!split_url(url, parts)) return refuse("not a valid URL");
  if (parts.scheme == "https") return true;
  if (parts.scheme == "http") {
    if (loopback_host(parts.host)) return true;
    return refuse("plain http is allowed only to the loopback host, not to " + parts.host);
  }
  return refuse("unsupported scheme " + parts.scheme);
}

// --- fake ---

std::string FakeTransport::Post::field(std::string_view name) const {
  for (const auto& f : fields)
    if (f.name == name) return f.value;
  return {};
}

bool FakeTransport::Post::has_field(std::string_view name) const {
  return std::any_of(fields.begin(), fields.end(),
                     [&](const FormField& f) { return f.name == name; });
}

std::vector<std::string> FakeTransport::Post::names() const {
  std::vector<std::string> out;
  for (const auto& f : fields) out.push_back(f.name);
  return out;
}

std::shared_ptr<HttpRequest> FakeTransport::post_form(const std::string& url, const Form& form) {
  auto request = std::make_shared<HttpRequest>();
  // The post shares the request with the caller, so reply() or fail() on this entry finishes the
  // one the caller holds.
  posts_.push_back({url, form.fields(), form.encoded(), request});
  return request;
}

// Gives indexes into posts(), usable with reply() and fail(): after a reply to the first of three
// posts it returns 1 and 2.
std::vector<size_t> FakeTransport::pending() const {
  std::vector<size_t> out;
  for (size_t i = 0; i < posts_.size(); ++i)
    if (!posts_[i].request->is_done()) out.push_back(i);
  return out;
}

}  // namespace platform
