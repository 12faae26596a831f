#include <stdexcept>

#include "services/accounts/repository_backends.h"

namespace accounts {

std::unique_ptr<Repository> open_repository(const std::string& url) {
  if (url.rfind("sqlite:", 0) == 0) {
    std::string path = url.substr(7);
    if (path.empty()) throw std::runtime_error("sqlite: wants a file path");
    return open_sqlite_repository(path);
  }
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0)
    return open_postgres_repository(url);
  throw std::runtime_error("--db wants sqlite:PATH or postgresql://...");
}

}  // namespace accounts
