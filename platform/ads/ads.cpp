/*
 * Turns a show result into text and lets code that holds the engine reach the advertising service;
 * installing another service replaces the reference in the slot.
 */
#include "platform/ads/ads.h"

#include "platform/engine.h"

namespace platform::ads {

std::string_view name_of(ShowResult result) {
  switch (result) {
    case ShowResult::failed:
      return "Failed";
    case ShowResult::skipped:
      return "Skipped";
    case ShowResult::finished:
      return "Finished";
  }
  // Reached by a value outside the enum, which then reads as a failure.
  return "Failed";
}

void install_ads_service(Engine& engine, const std::shared_ptr<AdsService>& service) {
  engine.slot<AdsService>() = WeakRef<AdsService>(service.get(), service);
}

AdsService* ads_service(Engine& engine) {
  return engine.slot<AdsService>().get();
}

}  // namespace platform::ads
