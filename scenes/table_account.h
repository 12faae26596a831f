// The table's chip changes and hand counters reach the account client of the
// loaded scene (WebApisData._ins); the table itself knows only its
// AccountReporter, and the account client nothing of the table.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/object.h"
#include "table/table_services.h"

namespace scenes {

class WebApisAccount final : public table::AccountReporter {
 public:
  explicit WebApisAccount(platform::Engine& engine) : engine_(engine) {}
  void CallUpdateChipsAPI(int32_t chips) override;
  void CallGameCountAPI(std::string counter) override;

 private:
  platform::Engine& engine_;
};

// On the table scene's account object: plugs a WebApisAccount into the engine
// while the scene lives, unless a reporter is installed already.
class TableAccountLink : public platform::Behaviour {
 public:
  void on_created() override;
  std::string_view class_name() const override { return "TableAccountLink"; }

 private:
  std::unique_ptr<WebApisAccount> account_;
};

}  // namespace scenes
