/*
 * Turns a database URL into an open backend and holds the logic that does not depend on which one
 * it is: the texts for outcomes and reasons, and the answer to a repeated request. reason_of()
 * searches the texts reason_text() gives, so the spelling of each reason stays in one place.
 */
#include <stdexcept>
#include <string_view>

#include "services/accounts/repository_backends.h"

namespace accounts {

const char* outcome_text(Outcome o) {
  switch (o) {
    case Outcome::applied:
      return "applied";
    case Outcome::already_applied:
      return "already_applied";
    case Outcome::refused:
      return "refused";
  }
  return "refused";
}

const char* reason_text(Reason r) {
  switch (r) {
    case Reason::none:
      return "";
    case Reason::bad_token:
      return "bad_token";
    case Reason::unknown_player:
      return "unknown_player";
    case Reason::out_of_range:
      return "out_of_range";
    case Reason::insufficient_chips:
      return "insufficient_chips";
    case Reason::bad_counter:
      return "bad_counter";
    case Reason::conflict:
      return "conflict";
  }
  return "";
}

Reason reason_of(std::string_view text) {
  // none is left out because unmatched text ends there anyway; a new Reason must be added here, or
  // its text reads back as none.
  for (Reason r : {Reason::bad_token, Reason::unknown_player, Reason::out_of_range,
                   Reason::insufficient_chips, Reason::bad_counter, Reason::conflict})
    if (text == reason_text(r)) return r;
  return Reason::none;
}

ChangeResult retry_outcome(const RecordedOutcome& first, bool chips, int64_t asked) {
  // A first request for 500 retried with 300 is a conflict even if the first was refused; an old
  // row without asked skips the check.
  if (first.asked && *first.asked != asked) return {Outcome::refused, Reason::conflict, {}};
  // bad_counter counted nothing but was taken: the retry is taken again.
  if (first.reason == Reason::none || first.reason == Reason::bad_counter)
    return {Outcome::already_applied, first.reason,
            chips ? std::optional<int64_t>(first.balance_after) : std::nullopt};
  return {Outcome::refused, first.reason, {}};
}

std::unique_ptr<Repository> open_repository(const std::string& url,
                                            const RepositoryOptions& options) {
  if (url.rfind("sqlite:", 0) == 0) {
    // 7 is the length of the prefix: sqlite:/a.db leaves /a.db.
    std::string path = url.substr(7);
    if (path.empty()) throw std::runtime_error("sqlite: wants a file path");
    return open_sqlite_repository(path, options);
  }
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0)
    return open_postgres_repository(url);
  throw std::runtime_error("--db wants sqlite:PATH or postgresql://...");
}

}  // namespace accounts
