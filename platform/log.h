// The engine log: debug, warning and error lines through one spdlog logger.
// Tests capture the lines with LogCapture to assert exact texts.
#pragma once

#include <spdlog/fmt/fmt.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class LogLevel { debug, warning, error };

void log_line(LogLevel level, std::string_view text);

template <typename... Args>
void log_debug(fmt::format_string<Args...> f, Args&&... args) {
  log_line(LogLevel::debug, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void log_warning(fmt::format_string<Args...> f, Args&&... args) {
  log_line(LogLevel::warning, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void log_error(fmt::format_string<Args...> f, Args&&... args) {
  log_line(LogLevel::error, fmt::format(f, std::forward<Args>(args)...));
}

// Sets the lowest level written to the console ("debug", "warning", "error", "off").
void set_console_log_level(std::string_view level);
// Also writes every line from `level` up to a file (appended); false when it
// cannot be opened. The console keeps its own level.
bool add_log_file(const std::string& path, std::string_view level = "debug");

struct LogEntry {
  LogLevel level;
  std::string text;
};

// Records every line logged while it lives (captures nest; each sees all lines).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogEntry> entries() const;
  std::vector<std::string> lines() const;  // texts only, in order
  bool contains(std::string_view exact_line) const;
  bool contains_substring(std::string_view part) const;
  size_t count(std::string_view exact_line) const;
  void clear();

  void add(LogLevel level, std::string_view text);

 private:
  mutable std::mutex mu_;
  std::vector<LogEntry> entries_;
};

}  // namespace platform
