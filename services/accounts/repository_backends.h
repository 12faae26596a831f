// The two storage backends behind open_repository().
#pragma once

#include <memory>
#include <string>

#include "services/accounts/repository.h"

namespace accounts {

std::unique_ptr<Repository> open_sqlite_repository(const std::string& path,
                                                   const RepositoryOptions& options);
std::unique_ptr<Repository> open_postgres_repository(const std::string& url);

}  // namespace accounts
