// A transport for tests: records every post and completes it only when the
// test says so, with a reply text or as a failed transfer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/http/http.h"

namespace platform {

class FakeTransport final : public HttpTransport {
 public:
  struct Post {
    std::string url;
    std::vector<FormField> fields;
    std::string body;
    std::shared_ptr<HttpRequest> request;
    // The value of a field, empty when absent.
    std::string field(std::string_view name) const;
    bool has_field(std::string_view name) const;
    std::vector<std::string> names() const;
  };

  std::shared_ptr<HttpRequest> post_form(const std::string& url, const Form& form) override;

  const std::vector<Post>& posts() const { return posts_; }
  Post& post(size_t i) { return posts_.at(i); }
  // Posts not yet completed, oldest first.
  std::vector<size_t> pending() const;
  void reply(size_t i, std::string text, long status = 200) {
    post(i).request->complete(status, std::move(text));
  }
  void fail(size_t i, std::string reason = "connection refused") {
    post(i).request->fail(std::move(reason));
  }

 private:
  std::vector<Post> posts_;
};

}  // namespace platform
