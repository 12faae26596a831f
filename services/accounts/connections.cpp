/*
 * Admits connections under two caps and picks idle ones to close. An entry made by open() counts
 * against both caps until release(), even after its close callback has run, so size() can pass the
 * total for a while. Callbacks run with mu_ held, so one must not call a locking member on the
 * same thread.
 */
#include "services/accounts/connections.h"

namespace accounts {

std::optional<ConnectionTable::Handle> ConnectionTable::open(const std::string& client,
                                                             std::function<void()> close) {
  std::lock_guard lock(mu_);
  size_t& mine = per_client_[client];
  if (mine >= max_per_client_ || (entries_.size() >= max_total_ && !close_longest_idle_locked())) {
    // The lookup above inserted a zero count for a new address; dropping it keeps refused
    // addresses from piling up in the map.
    if (mine == 0) per_client_.erase(client);
    return std::nullopt;
  }
  ++mine;
  entries_.push_front({client, true, std::chrono::steady_clock::now(), std::move(close)});
  return entries_.begin();
}

void ConnectionTable::release(Handle h) {
  std::lock_guard lock(mu_);
  auto it = per_client_.find(h->client);
  // Reads h->client, so this comes before the erase that ends the handle.
  if (it != per_client_.end() && --it->second == 0) per_client_.erase(it);
  entries_.erase(h);
}

void ConnectionTable::set_idle(Handle h, bool idle) {
  std::lock_guard lock(mu_);
  h->idle = idle;
  if (idle) h->idle_since = std::chrono::steady_clock::now();
}

bool ConnectionTable::close_longest_idle() {
  std::lock_guard lock(mu_);
  return close_longest_idle_locked();
}

// Linear in the connections; it runs only at the cap or out of descriptors.
bool ConnectionTable::close_longest_idle_locked() {
  Handle oldest = entries_.end();
  for (Handle h = entries_.begin(); h != entries_.end(); ++h)
    if (h->idle && h->close && (oldest == entries_.end() || h->idle_since < oldest->idle_since))
      oldest = h;
  if (oldest == entries_.end()) return false;
  auto close = std::move(oldest->close);
  oldest->close = nullptr;  // asked once; it leaves the table when it is gone
  close();
  return true;
}

void ConnectionTable::begin_drain() {
  // Set before the walk, so a connection that turns idle after it already finds draining() true.
  draining_ = true;
  std::lock_guard lock(mu_);
  for (Entry& e : entries_)
    if (e.idle && e.close) {
      auto close = std::move(e.close);
      e.close = nullptr;
      close();
    }
}

size_t ConnectionTable::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace accounts
