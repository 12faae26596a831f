/*
 * Hands a log line to the live LogCapture objects and then to one shared spdlog logger, which
 * writes to stderr and, once one is added, to a file. All of this hangs on a single LogState
 * behind one mutex: captures enter and leave its list in their constructor and destructor, and the
 * logger is built on first use. Captures are fed before the logger filters by level, so they also
 * see debug lines that the console drops.
 */
#include "platform/log.h"

#include <spdlog/sinks/basic_file_sink.h>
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

// The caller must hold state().mu, since the lazy creation is not guarded here. spdlog registers
// the logger by name and throws if "engine" is created twice, hence the check.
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
    case LogLevel::debug:
      return spdlog::level::debug;
    case LogLevel::warning:
      return spdlog::level::warn;
    case LogLevel::error:
      return spdlog::level::err;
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
  // The text goes in as an argument, not as the format, so braces inside it are printed as they
  // are.
  out->log(to_spdlog(level), "{}", text);
}

void set_console_log_level(std::string_view level) {
  std::lock_guard lock(state().mu);
  auto logger = console();
  // spdlog turns a name it does not know into "off", which silences the console.
  const auto l = spdlog::level::from_str(std::string(level));
  if (logger->sinks().size() == 1) {
    logger->set_level(l);
  } else {
    logger->sinks().front()->set_level(l);  // the console; the logger's level serves the file
  }
}

bool add_log_file(const std::string& path, std::string_view level) {
  std::shared_ptr<spdlog::sinks::basic_file_sink_mt> file;
  try {
    // The second argument false appends instead of truncating. The constructor opens the file, so
    // a bad path throws here, before the logger has been touched.
    file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false);
  } catch (const spdlog::spdlog_ex&) {
    return false;
  }
  std::lock_guard lock(state().mu);
  auto logger = console();
  const auto l = spdlog::level::from_str(std::string(level));
  file->set_level(l);
  file->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %v");
  // The console sink keeps the level it had through the logger.
  logger->sinks().front()->set_level(logger->level());
  logger->sinks().push_back(file);
  // The logger drops lines below its own level before a sink sees them, so it must sit at the
  // lower of the two. With the console at warn and the file at debug it becomes debug, and the
  // console sink still drops the debug line.
  logger->set_level(std::min(logger->level(), l));
  logger->flush_on(spdlog::level::trace);  // a line survives a crash; a client logs a few a second
  return true;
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

bool LogCapture::contains(std::string_view exact_line) const {
  // Takes no lock here because count() takes mu_, and a std::mutex must not be locked twice by one
  // thread.
  return count(exact_line) > 0;
}

bool LogCapture::contains_substring(std::string_view part) const {
  std::lock_guard lock(mu_);
  // An empty part matches any entry, yet the result is still false when nothing was captured.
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
