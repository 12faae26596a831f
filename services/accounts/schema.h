// The tables both backends keep, as numbered migrations; each runs once, in
// its own transaction, at start.
#pragma once

#include <string>
#include <vector>

namespace accounts {

enum class Dialect { sqlite, postgresql };

std::vector<std::string> schema_migrations(Dialect d);

}  // namespace accounts
