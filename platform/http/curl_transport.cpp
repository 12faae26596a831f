/*
 * Sends form posts through libcurl and finishes each HttpRequest later, without blocking the
 * caller. A post is checked, set up as an easy handle and stored with its buffers in a map keyed
 * by that handle; polling moves the transfers on, takes finished ones out of the map and completes
 * or fails their requests. With an engine the polling is registered as a poller, otherwise the
 * owner must call poll(), since wait() only waits for activity.
 */
#include "platform/http/curl_transport.h"

#include <curl/curl.h>

#include <cstdlib>

#include "platform/engine.h"
#include "platform/log.h"

namespace platform {

namespace {
// Unset and empty variables fall back silently. Text left after the number, as in "30s", or a
// negative value falls back with a warning.
long env_long(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (*end != '\0' || n < 0) {
    log_warning("http: ignoring {}={}: not a whole number", name, v);
    return fallback;
  }
  return n;
}

// libcurl's global setup has to come before any handle is made. The static's initialiser runs once
// per process, however many transports are constructed.
void global_init() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}
}  // namespace

HttpSettings HttpSettings::from_env() {
  HttpSettings s;
  s.connect_timeout_ms = env_long("POKER_HTTP_CONNECT_TIMEOUT_MS", s.connect_timeout_ms);
  s.low_speed_bytes = env_long("POKER_HTTP_LOW_SPEED_BYTES", s.low_speed_bytes);
  s.low_speed_seconds = env_long("POKER_HTTP_LOW_SPEED_SECONDS", s.low_speed_seconds);
  if (const char* ca = std::getenv("POKER_HTTP_CA_FILE"); ca && *ca) s.ca_file = ca;
  return s;
}

// libcurl keeps raw pointers to this object, its error buffer and its header list, so it must stay
// at one address while the handle is in use. Holding it by unique_ptr allows the map entry to move
// without moving the object.
struct CurlTransport::Transfer {
  CURL* easy = nullptr;
  std::string url;
  std::string body;
  size_t limit = 0;
  bool too_long = false;
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  std::shared_ptr<HttpRequest> request;

  // The handle goes first because it still refers to the header list.
  ~Transfer() {
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }

  static size_t write(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t n = size * count;
    // A reply of exactly the limit passes; one more byte sets the flag, which poll() reads to give
    // a clearer reason than libcurl's write error.
    if (t->body.size() + n > t->limit) {
      t->too_long = true;
      return 0;  // aborts the transfer
    }
    t->body.append(data, n);
    return n;
  }
};

CurlTransport::CurlTransport(HttpSettings settings, Engine* engine)
    : settings_(std::move(settings)), engine_(engine) {
  global_init();
  multi_ = curl_multi_init();
  if (engine_) poller_ = engine_->add_poller([this] { poll(); });
}

CurlTransport::~CurlTransport() {
  // The poller captures this, so it is removed before anything is torn down. The engine is held by
  // plain pointer and must outlive the transport.
  if (engine_) engine_->remove_poller(poller_);
  for (auto& [easy, t] : transfers_) {
    curl_multi_remove_handle(multi_, easy);
    // Anyone still waiting on the request sees it finish instead of waiting forever.
    t->request->fail("transport closed");
  }
  transfers_.clear();
  curl_multi_cleanup(multi_);
}

std::shared_ptr<HttpRequest> CurlTransport::post_form(const std::string& url, const Form& form) {
  auto request = std::make_shared<HttpRequest>();
  std::string reason;
  // A refused post still returns a request, already failed, so callers handle it like any other
  // failure.
  if (!url_allowed(url, &reason)) {
    log_warning("http: refusing POST {}: {}", url, reason);
    request->fail(reason);
    return request;
  }
  auto t = std::make_unique<Transfer>();
  t->easy = curl_easy_init();
  if (!t->easy) {
    request->fail("cannot create a transfer");
    return request;
  }
  t->url = url;
  t->limit = settings_.max_reply_bytes;
  t->request = request;
  const std::string body = form.encoded();
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect could lead to an address that url_allowed() has not checked, so a 3xx reply is
  // handed back as it is.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // The size must be set before the copy, which uses it to know how many bytes to take. Copying is
  // needed because body is a local.
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.c_str());
  t->headers =
      curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded; charset=utf-8");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, settings_.connect_timeout_ms);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, settings_.low_speed_bytes);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, settings_.low_speed_seconds);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings_.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, settings_.ca_file.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
  // On failure t still owns the handle and frees it on return.
  if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
    request->fail("cannot start the transfer");
    return request;
  }
  transfers_[e] = std::move(t);
  int running = 0;
  // Starts the transfer now rather than at the next poll. Results are picked up only in poll(),
  // even if it finishes here.
  curl_multi_perform(multi_, &running);
  return request;
}

void CurlTransport::poll() {
  if (transfers_.empty()) return;
  int running = 0;
  curl_multi_perform(multi_, &running);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    auto it = transfers_.find(msg->easy_handle);
    if (it == transfers_.end()) continue;
    // Taken out of the map first, so the transfer is no longer counted as in flight when its
    // request finishes, and it is freed at the end of this pass.
    std::unique_ptr<Transfer> t = std::move(it->second);
    transfers_.erase(it);
    // Copied now because the message does not survive removing the handle.
    const CURLcode rc = msg->data.result;
    curl_multi_remove_handle(multi_, t->easy);
    // This means the exchange worked, not that the server agreed: a 404 reply completes with
    // status 404.
    if (rc == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      t->request->complete(status, std::move(t->body));
    } else {
      std::string reason =
          t->too_long ? "reply too long" : (t->error[0] ? t->error : curl_easy_strerror(rc));
      log_warning("http: POST {} failed: {}", t->url, reason);
      t->request->fail(std::move(reason));
    }
  }
}

void CurlTransport::wait(int timeout_ms) {
  if (transfers_.empty()) return;
  curl_multi_poll(multi_, nullptr, 0, timeout_ms, nullptr);
}

}  // namespace platform
