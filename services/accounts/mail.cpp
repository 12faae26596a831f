/*
 * Builds a plain-text message and either uploads it through libcurl or writes it to a new file,
 * depending on whether a relay URL is set. Both ways block until the message is handed over or an
 * exception reports the failure. Each send uses its own curl handle or file, so calls share
 * nothing but the settings.
 */
#include "services/accounts/mail.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <stdexcept>

namespace accounts {
namespace {

struct Upload {
  const std::string* text;
  size_t offset = 0;
};

// libcurl calls this repeatedly while sending. Each call copies what fits and moves the offset on;
// once the text is used up it returns 0, which ends the upload. A text of 100 bytes with room for
// 64 goes out as 64, 36 and 0.
size_t read_upload(char* buf, size_t size, size_t n, void* user) {
  auto* u = static_cast<Upload*>(user);
  size_t left = u->text->size() - u->offset;
  size_t take = std::min(left, size * n);
  std::copy_n(u->text->data() + u->offset, take, buf);
  u->offset += take;
  return take;
}

std::string rfc2822_date() {
  char buf[64];
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

bool loopback_relay(const std::string& url) {
  return url.find("://127.0.0.1") != std::string::npos ||
         url.find("://localhost") != std::string::npos || url.find("://[::1]") != std::string::npos;
}

}  // namespace

std::string MailSender::send(const std::string& to, const std::string& subject,
                             const std::string& body) const {
  // Addresses and subject are checked by the caller: no CR or LF can reach a header.
  std::string message = "Date: " + rfc2822_date() + "\r\nFrom: " + s_.from + "\r\nTo: " + to +
                        "\r\nSubject: " + subject +
                        "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
                        body;
  return s_.smtp_url.empty() ? to_outbox(message) : to_relay(message, to);
}

std::string MailSender::to_relay(const std::string& message, const std::string& to) const {
  CURL* c = curl_easy_init();
  if (!c) throw std::runtime_error("libcurl failed to start");
  std::string rcpt_text = "<" + to + ">";
  std::string from_text = "<" + s_.from + ">";
  curl_slist* rcpt = curl_slist_append(nullptr, rcpt_text.c_str());
  // libcurl keeps only a pointer to this and to the recipient list, so both must outlive
  // curl_easy_perform().
  Upload up{&message};
  curl_easy_setopt(c, CURLOPT_URL, s_.smtp_url.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from_text.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(c, CURLOPT_READDATA, &up);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
  // Keeps libcurl from using signals for its timeouts, which does not mix with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A relay off this machine must speak TLS: the mail carries a reset link.
  if (!loopback_relay(s_.smtp_url)) curl_easy_setopt(c, CURLOPT_USE_SSL, (long)CURLUSESSL_ALL);
  if (!s_.smtp_user.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, s_.smtp_user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, s_.smtp_password.c_str());
  }
  CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(c);
  // Checked after the cleanup, so that throwing leaks neither the handle nor the list.
  if (rc != CURLE_OK)
    throw std::runtime_error(std::string("SMTP relay: ") + curl_easy_strerror(rc));
  return "the SMTP relay";
}

std::string MailSender::to_outbox(const std::string& message) const {
  namespace fs = std::filesystem;
  fs::create_directories(s_.outbox_dir);
  unsigned char r[8];
  randombytes_buf(r, sizeof r);
  // Two hex digits per byte and the closing zero: 8 bytes need 17 characters. The random part
  // keeps apart messages written in the same second, and O_EXCL makes a clash fail instead of
  // overwriting.
  char hex[sizeof r * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, r, sizeof r);
  fs::path file =
      fs::path(s_.outbox_dir) / (std::to_string(std::time(nullptr)) + "-" + hex + ".eml");
  // The file holds a live reset link: readable by this user only.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + file.string());
  size_t off = 0;
  while (off < message.size()) {
    // write() may take only part of the data, so the loop goes on from where it stopped.
    ssize_t n = ::write(fd, message.data() + off, message.size() - off);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + file.string());
    }
    off += static_cast<size_t>(n);
  }
  ::close(fd);
  return file.string();
}

}  // namespace accounts
