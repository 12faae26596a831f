// The table scene's chip changes and hand counters, through its own
// WebApisData and the outbox, to the account service's transport.
#include "scenes/table_account.h"

#include <gtest/gtest.h>

#include "account/outbox.h"
#include "account/services.h"
#include "account/test_support.h"
#include "platform/http/fake_transport.h"
#include "table/table_test_world.h"

namespace scenes {
namespace {

using table::testing::TableWorld;

struct AccountDevice {
  platform::FakeTransport http;
  account::MemoryOutboxStore outbox;
  std::shared_ptr<account::AccountServices> services = std::make_shared<account::AccountServices>();
};

// What a device's outbox posted, "method field=value" each, replying to each
// post as it comes so the next one goes out.
std::vector<std::string> posted(AccountDevice& d, size_t& answered) {
  std::vector<std::string> out;
  for (size_t i = 0; i < d.http.posts().size(); ++i) {
    auto& p = d.http.post(i);
    const std::string field = p.has_field("Chips") ? "Chips" : "Counter";
    out.push_back(p.field("method") + " " + field + "=" + p.field(field));
    if (i >= answered) {
      d.http.reply(i, account::testing::outcome_reply("applied"));
      answered = i + 1;
    }
  }
  return out;
}

TEST(TableAccount, BootsAndTheHandCounterOfADealReachTheTableScenesAccountClient) {
  std::vector<std::unique_ptr<AccountDevice>> devices;
  table::testing::TableOptions o;
  o.recording_account = false;
  o.setup = [&](platform::Engine& e) {
    auto d = std::make_unique<AccountDevice>();
    d->services->transport = &d->http;
    d->services->outbox = &d->outbox;
    account::install_account_services(e, d->services);
    e.device().pin_reachability(platform::Reachability::via_local_network);
    const std::string id = "P" + std::to_string(devices.size() + 1);
    e.prefs().set_int("isLogin", 1);
    e.prefs().set_string("PlayerID", id);
    e.prefs().set_string("Token", "tok-" + id + "-0123456789");
    devices.push_back(std::move(d));
  };
  TableWorld w(o);
  w.add("a", 5000, 0, 9);  // table id 0: the small boot
  w.add("b", 5000, 1, 9);  // table id 1: the big boot
  ASSERT_TRUE(w.step_until([&] { return table::testing::dealt(w); }, 1000));
  for (auto& p : w.players())
    ASSERT_NE(dynamic_cast<WebApisAccount*>(table::account_of(p->engine())), nullptr);
  const std::vector<std::vector<std::string>> want = {
      {"UpdateGameCount Counter=1", "UpdateChips Chips=-100"},
      {"UpdateGameCount Counter=1", "UpdateChips Chips=-200"},
  };
  std::vector<size_t> answered(devices.size(), 0);
  for (int i = 0; i < 10; ++i) {
    for (size_t k = 0; k < devices.size(); ++k) posted(*devices[k], answered[k]);
    w.step();
  }
  for (size_t k = 0; k < devices.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(posted(*devices[k], answered[k]), want[k]);
    EXPECT_EQ(devices[k]->http.post(0).field("PlayerID"), "P" + std::to_string(k + 1));
    EXPECT_TRUE(devices[k]->outbox.entries().empty());
  }
}

}  // namespace
}  // namespace scenes
