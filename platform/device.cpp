/*
 * Answers whether the machine has a network route by reading the kernel's routing tables, and
 * gathers pictures from disk and memory into one list. Nothing is cached: each reachability query
 * reads the tables again, and each picture lookup scans its folder again.
 */
#include "platform/device.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {

namespace {
// A route in /proc/net/route or /proc/net/ipv6_route through any interface
// other than loopback means the device has somewhere to send packets.
bool has_route(const char* file, int iface_column) {
  // A table that cannot be opened yields no lines and so counts as having no route.
  std::ifstream in(file);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (first && iface_column == 0) {  // IPv4 table has a header line
      first = false;
      continue;
    }
    std::istringstream fields(line);
    std::string field;
    // Leaves the interface name in field: column 9 takes ten reads, each overwriting the last.
    for (int i = 0; i <= iface_column && fields >> field; ++i) {
    }
    if (!field.empty() && field != "lo") return true;
  }
  return false;
}
}  // namespace

Reachability system_reachability() {
  if (has_route("/proc/net/route", 0) || has_route("/proc/net/ipv6_route", 9))
    return Reachability::via_local_network;
  return Reachability::not_reachable;
}

void PictureStore::add(std::string_view folder, std::string_view name, std::string path) {
  added_[std::string(folder)].push_back(
      std::make_shared<const PictureData>(PictureData{std::string(name), std::move(path)}));
}

std::vector<Picture> PictureStore::load_folder(std::string_view folder) const {
  std::vector<Picture> out;
  if (!root_.empty()) {
    namespace fs = std::filesystem;
    // With the error code, a missing folder ends the loop before it starts instead of throwing.
    std::error_code ec;
    const fs::path dir = fs::path(root_) / std::string(folder);
    std::vector<fs::path> files;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (it->is_regular_file() && it->path().extension() == ".png") files.push_back(it->path());
    // Directory iteration has no defined order.
    std::sort(files.begin(), files.end());
    for (auto& f : files)
      out.push_back(std::make_shared<const PictureData>(PictureData{f.stem().string(), f.string()}));
  }
  if (auto it = added_.find(folder); it != added_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

Picture PictureStore::find(std::string_view folder, std::string_view name) const {
  Picture found;
  // A picture added in memory follows the files in this list, so it replaces a file of the same
  // name. With no match the result is null.
  for (auto& p : load_folder(folder))
    if (p->name == name) found = p;  // the later one wins
  return found;
}

}  // namespace platform
