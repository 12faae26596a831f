/*
 * Passes the table's chip changes and hand counters on to the account client, which is looked up
 * afresh for each report rather than kept; without one, the report is logged and dropped.
 */
#include "scenes/table_account.h"

#include "account/web_apis_data.h"
#include "platform/log.h"

namespace scenes {

void WebApisAccount::CallUpdateChipsAPI(int32_t chips) {
  if (account::WebApisData* api = account::WebApisData::_ins(engine_).get())
    return api->CallUpdateChipsAPI(chips);
  platform::log_error("table: no account client; chip change {} not sent", chips);
}

void WebApisAccount::CallGameCountAPI(std::string counter) {
  if (account::WebApisData* api = account::WebApisData::_ins(engine_).get())
    return api->CallGameCountAPI(std::move(counter));
  // The counter is still intact here, as it is moved from only on the path that returns.
  platform::log_error("table: no account client; hand counter {} not sent", counter);
}

// If a reporter is already installed it stays in place, and account_ remains null.
void TableAccountLink::on_created() {
  if (table::account_of(engine())) return;
  account_ = std::make_unique<WebApisAccount>(engine());
  table::install_service<table::AccountReporter>(engine(), *account_);
}

}  // namespace scenes
