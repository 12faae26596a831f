#include "platform/log.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>

namespace platform {
namespace {

struct LogState {
  std::mutex mu;
  std::vector<LogCapture*> captures;
  std::shared_ptr<spdlog::logger> console;
};

LogState& state() {
  static LogState s;
  return s;
}

std::shared_ptr<spdlog::logger> console() {
  LogState& s = state();
  if (!s.console) {
    s.console = spdlog::stderr_color_mt("engine");
    s.console->set_pattern("[%H:%M:%S.%e] [%l] %v");
    s.console->set_level(spdlog::level::warn);
  }
  return s.console;
}

spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return spdlog::level::debug;
    case LogLevel::warning: return spdlog::level::warn;
    case LogLevel::error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

}  // namespace

void log_line(LogLevel level, std::string_view text) {
  std::vector<LogCapture*> captures;
  std::shared_ptr<spdlog::logger> out;
  {
    std::lock_guard lock(state().mu);
    captures = state().captures;
    out = console();
  }
  for (LogCapture* c : captures) c->add(level, text);
  out->log(to_spdlog(level), "{}", text);
}

void set_console_log_level(std::string_view level) {
  std::lock_guard lock(state().mu);
  console()->set_level(spdlog::level::from_str(std::string(level)));
}

LogCapture::LogCapture() {
  std::lock_guard lock(state().mu);
  state().captures.push_back(this);
}

LogCapture::~LogCapture() {
  std::lock_guard lock(state().mu);
  auto& v = state().captures;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void LogCapture::add(LogLevel level, std::string_view text) {
  std::lock_guard lock(mu_);
  entries_.push_back({level, std::string(text)});
}

std::vector<LogEntry> LogCapture::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.text);
  return out;
}

bool LogCapture::contains(std::string_view exact_line) const { return count(exact_line) > 0; }

bool LogCapture::contains_substring(std::string_view part) const {
  std::lock_guard lock(mu_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const LogEntry& e) { return e.text.find(part) != std::string::npos; });
}

size_t LogCapture::count(std::string_view exact_line) const {
  std::lock_guard lock(mu_);
  return std::count_if(entries_.begin(), entries_.end(),
                       [&](const LogEntry& e) { return e.text == exact_line; });
}

void LogCapture::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

}  // namespace platform
