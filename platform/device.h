// Device services of the engine: internet reachability, vibration, the screen
// sleep time-out, the platform name, and pictures and sound clips by name.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class Reachability { not_reachable, via_carrier_network, via_local_network };

// Whether the machine has a route out through anything but loopback.
Reachability system_reachability();

class Device {
 public:
  // Reachability: the system's by default; tests pin a value.
  Reachability reachability() const { return pinned_ ? *pinned_ : system_reachability(); }
  void pin_reachability(std::optional<Reachability> r) { pinned_ = r; }

  void vibrate() { ++vibrations_; if (on_vibrate_) on_vibrate_(); }
  int vibration_count() const { return vibrations_; }
  void set_vibrate_hook(std::function<void()> fn) { on_vibrate_ = std::move(fn); }

  static constexpr int kNeverSleep = -1;
  void set_sleep_timeout(int t) { sleep_timeout_ = t; }
  int sleep_timeout() const { return sleep_timeout_; }

  const std::string& platform_name() const { return platform_name_; }
  void set_platform_name(std::string n) { platform_name_ = std::move(n); }

 private:
  std::optional<Reachability> pinned_;
  int vibrations_ = 0;
  std::function<void()> on_vibrate_;
  int sleep_timeout_ = -2;  // the system's setting
  std::string platform_name_ = "LinuxPlayer";
};

struct PictureData {
  std::string name;
  std::string path;  // empty for pictures made in memory
};
using Picture = std::shared_ptr<const PictureData>;

struct AudioClipData {
  std::string name;
  double length_seconds = 1.0;
  std::string path;
};
using AudioClip = std::shared_ptr<const AudioClipData>;

// Pictures by resource folder and name: files found under the resource root
// ("<root>/<folder>/<name>.png"), and pictures registered in memory.
class PictureStore {
 public:
  void set_root(std::string root) { root_ = std::move(root); }
  const std::string& root() const { return root_; }
  void add(std::string_view folder, std::string_view name, std::string path = {});
  // Every picture of the folder: files in name order, then those added in memory.
  std::vector<Picture> load_folder(std::string_view folder) const;
  Picture find(std::string_view folder, std::string_view name) const;

 private:
  std::string root_;
  std::map<std::string, std::vector<Picture>, std::less<>> added_;
};

}  // namespace platform
