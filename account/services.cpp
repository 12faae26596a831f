/*
 * Keeps the account services in a weak engine slot, so a lookup gives null once their owner lets
 * go; an empty address variable counts as unset.
 */
#include "account/services.h"

#include <cstdlib>

#include "platform/engine.h"

namespace account {

void install_account_services(platform::Engine& engine,
                              const std::shared_ptr<AccountServices>& services) {
  engine.slot<AccountServices>() = platform::WeakRef<AccountServices>(services.get(), services);
}

AccountServices* account_services(platform::Engine& engine) {
  return engine.slot<AccountServices>().get();
}

std::string account_base_url() {
  const char* v = std::getenv("POKER_ACCOUNTS_URL");
  return v && *v ? v : "http://127.0.0.1:8080";
}

}  // namespace account
