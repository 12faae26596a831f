// poker-accounts: the account web service. Every flag also reads an
// environment variable, named in --help.
#include <CLI/CLI.hpp>

#include "services/accounts/config.h"

// Fills a Config from the command line and the environment and hands it to run_service, whose
// result becomes the exit status. Each option is bound to a variable that already holds its
// default; a flag wins over its environment variable, and with neither the default stays. Four
// values are offered in larger units than Config stores, so they pass through locals that are
// converted back after parsing and before the service starts. Ranges are checked one option at a
// time, not against each other.
int main(int argc, char** argv) {
  accounts::Config c;
  CLI::App app{"poker-accounts: account web service (form posts in, JSON out)"};
  // The default shown in --help is captured at this call, so the field must already hold it here.
  app.add_option("--listen", c.listen, "HOST:PORT to serve on")
      ->envname("POKER_ACCOUNTS_LISTEN")
      ->capture_default_str();
  // No default is captured, since the field does not hold the path that is finally used; the help
  // text describes it in words instead.
  app.add_option("--db", c.db,
                 "sqlite:PATH or postgresql://... (default: accounts.db in the user's data folder)")
      ->envname("POKER_ACCOUNTS_DB");
  app.add_option("--tls-cert", c.tls_cert, "PEM certificate chain; serves HTTPS with --tls-key")
      ->envname("POKER_ACCOUNTS_TLS_CERT");
  app.add_option("--tls-key", c.tls_key, "PEM private key")->envname("POKER_ACCOUNTS_TLS_KEY");
  app.add_flag("--allow-plain-http", c.allow_plain_http,
               "serve plain HTTP on a non-loopback address (only behind a TLS proxy)")
      ->envname("POKER_ACCOUNTS_ALLOW_PLAIN_HTTP");
  app.add_option("--public-url", c.public_url, "base URL in reset links (default: from --listen)")
      ->envname("POKER_ACCOUNTS_PUBLIC_URL");
  app.add_option("--mail-outbox", c.mail.outbox_dir,
                 "folder for outgoing mail when no relay is set (default: outbox in the user's "
                 "data folder)")
      ->envname("POKER_ACCOUNTS_MAIL_OUTBOX");
  app.add_option("--smtp-url", c.mail.smtp_url, "SMTP relay, smtp://host:587 or smtps://host:465")
      ->envname("POKER_ACCOUNTS_SMTP_URL");
  app.add_option("--smtp-user", c.mail.smtp_user, "SMTP user name")
      ->envname("POKER_ACCOUNTS_SMTP_USER");
  // Arguments can show up in process listings, hence the hint in the help. No default is captured
  // either, so --help prints no password.
  app.add_option("--smtp-password", c.mail.smtp_password,
                 "SMTP password (prefer the environment variable)")
      ->envname("POKER_ACCOUNTS_SMTP_PASSWORD");
  app.add_option("--mail-from", c.mail.from, "sender address of outgoing mail")
      ->envname("POKER_ACCOUNTS_MAIL_FROM")
      ->capture_default_str();
  // The match is exact and case-sensitive: "info" passes, "INFO" is refused.
  app.add_option("--log-level", c.log_level, "trace, debug, info, warn, error, critical or off")
      ->envname("POKER_ACCOUNTS_LOG_LEVEL")
      ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "critical", "off"}))
      ->capture_default_str();
  app.add_option("--pwhash-ops", c.hash_cost.ops, "argon2id passes (libsodium opslimit)")
      ->envname("POKER_ACCOUNTS_PWHASH_OPS")
      ->check(CLI::Range(1ull, 64ull))
      ->capture_default_str();
  // Config keeps bytes and the flag takes KiB: 67108864 bytes become 65536 here. The division
  // drops any remainder, and the value is written back even when the flag is absent, so the
  // default should be a multiple of 1024.
  size_t mem_kib = c.hash_cost.mem_bytes / 1024;
  // The bounds are 8 KiB, the least libsodium accepts for argon2id, and 4194304 KiB, which is 4
  // GiB.
  app.add_option("--pwhash-mem-kib", mem_kib, "argon2id memory in KiB (libsodium memlimit)")
      ->envname("POKER_ACCOUNTS_PWHASH_MEM_KIB")
      ->check(CLI::Range(size_t{8}, size_t{4} * 1024 * 1024))
      ->capture_default_str();
  app.add_option("--io-threads", c.io_threads, "threads serving the connections")
      ->envname("POKER_ACCOUNTS_IO_THREADS")
      ->check(CLI::Range(1u, 64u))
      ->capture_default_str();
  // Each hash in progress needs its own block of --pwhash-mem-kib, so 4 threads at 65536 KiB can
  // take 256 MiB together.
  app.add_option("--hash-threads", c.hash_threads, "password hashing threads")
      ->envname("POKER_ACCOUNTS_HASH_THREADS")
      ->check(CLI::Range(1u, 64u))
      ->capture_default_str();
  // The bound includes hashes already running: with a limit of 100 and 4 busy threads, 96 more can
  // wait.
  app.add_option("--hash-queue", c.hash_queue,
                 "password hashes queued or running before requests are answered 503")
      ->envname("POKER_ACCOUNTS_HASH_QUEUE")
      ->check(CLI::Range(size_t{2}, size_t{100000}))
      ->capture_default_str();
  app.add_option("--registrations-per-client", c.registrations_per_client,
                 "registrations per client address and hour")
      ->envname("POKER_ACCOUNTS_REGISTRATIONS_PER_CLIENT")
      ->check(CLI::Range(size_t{1}, size_t{1000000}))
      ->capture_default_str();
  // The option keeps a reference to this local, so it must stay in scope until parsing is done. A
  // default that is not a whole number of days would be cut down, and one under a day would become
  // 0.
  int64_t session_days = c.session_seconds / 86400;
  app.add_option("--session-days", session_days, "session lifetime, renewed on each use")
      ->envname("POKER_ACCOUNTS_SESSION_DAYS")
      ->check(CLI::Range(int64_t{1}, int64_t{3650}))
      ->capture_default_str();
  // Whole minutes for the same reason; the upper bound of 10080 is seven days.
  int64_t reset_minutes = c.reset_seconds / 60;
  app.add_option("--reset-minutes", reset_minutes, "lifetime of a password reset link")
      ->envname("POKER_ACCOUNTS_RESET_MINUTES")
      ->check(CLI::Range(int64_t{1}, int64_t{10080}))
      ->capture_default_str();
  app.add_option("--reset-mails-per-email", c.reset_mails_per_email,
                 "password reset mails per e-mail address and hour")
      ->envname("POKER_ACCOUNTS_RESET_MAILS_PER_EMAIL")
      ->check(CLI::Range(size_t{1}, size_t{1000}))
      ->capture_default_str();
  app.add_option("--reset-mails-per-client", c.reset_mails_per_client,
                 "password reset requests per client address and hour")
      ->envname("POKER_ACCOUNTS_RESET_MAILS_PER_CLIENT")
      ->check(CLI::Range(size_t{1}, size_t{1000000}))
      ->capture_default_str();
  // From 256 bytes up to 1 MiB (1 << 20).
  app.add_option("--max-body", c.max_body, "largest request body in bytes")
      ->envname("POKER_ACCOUNTS_MAX_BODY")
      ->check(CLI::Range(size_t{256}, size_t{1} << 20))
      ->capture_default_str();
  // One count serves two separate windows, the next two options: one per client address, one per
  // e-mail address.
  app.add_option("--login-failures", c.login_failures,
                 "failed logins allowed per e-mail and per client address within their windows")
      ->envname("POKER_ACCOUNTS_LOGIN_FAILURES")
      ->check(CLI::Range(size_t{1}, size_t{1000000}))
      ->capture_default_str();
  app.add_option("--login-window-seconds", c.login_window_seconds,
                 "window of --login-failures for one client address")
      ->envname("POKER_ACCOUNTS_LOGIN_WINDOW_SECONDS")
      ->check(CLI::Range(int64_t{1}, int64_t{86400}))
      ->capture_default_str();
  app.add_option("--login-email-window-seconds", c.login_email_window_seconds,
                 "window of --login-failures for one e-mail address from every client; a lock "
                 "caused by others ends after it")
      ->envname("POKER_ACCOUNTS_LOGIN_EMAIL_WINDOW_SECONDS")
      ->check(CLI::Range(int64_t{1}, int64_t{86400}))
      ->capture_default_str();
  // The shift is done on int64_t because 1 << 40 does not fit a 32-bit int.
  app.add_option("--leaderboard-min-hands", c.leaderboard_min_hands,
                 "hands a player must have played to be ranked")
      ->envname("POKER_ACCOUNTS_LEADERBOARD_MIN_HANDS")
      ->check(CLI::Range(int64_t{1}, int64_t{1} << 40))
      ->capture_default_str();
  app.add_option("--leaderboard-size", c.leaderboard_size, "entries in the leaderboard")
      ->envname("POKER_ACCOUNTS_LEADERBOARD_SIZE")
      ->check(CLI::Range(int64_t{1}, int64_t{1000}))
      ->capture_default_str();
  // A larger batch spreads the cost of one commit over more requests.
  app.add_option("--batch-max", c.batch_max, "most requests committed in one transaction")
      ->envname("POKER_ACCOUNTS_BATCH_MAX")
      ->check(CLI::Range(size_t{1}, size_t{100000}))
      ->capture_default_str();
  app.add_option("--db-connections", c.db_connections,
                 "PostgreSQL connections, each committing its own batches (SQLite: always 1)")
      ->envname("POKER_ACCOUNTS_DB_CONNECTIONS")
      ->check(CLI::Range(1u, 64u))
      ->capture_default_str();
  // Unlike the session and reset lifetimes, 0 is accepted here.
  int64_t request_id_days = c.repository.request_id_seconds / 86400;
  app.add_option("--request-id-days", request_id_days,
                 "SQLite: days a RequestID stays in memory (older ones are looked up on disk)")
      ->envname("POKER_ACCOUNTS_REQUEST_ID_DAYS")
      ->check(CLI::Range(int64_t{0}, int64_t{3650}))
      ->capture_default_str();
  // At about 50 bytes each, a million ids take some 50 MB; the upper bound of 1 << 32 would need
  // over 200 GB, so it is no guide to a sensible value.
  app.add_option("--request-ids-in-memory", c.repository.request_ids_in_memory,
                 "SQLite: most RequestIDs in memory, about 50 bytes each")
      ->envname("POKER_ACCOUNTS_REQUEST_IDS_IN_MEMORY")
      ->check(CLI::Range(size_t{0}, size_t{1} << 32))
      ->capture_default_str();
  app.add_option("--max-connections", c.max_connections,
                 "connections open at once (also held below the open-file limit)")
      ->envname("POKER_ACCOUNTS_MAX_CONNECTIONS")
      ->check(CLI::Range(size_t{1}, size_t{10000000}))
      ->capture_default_str();
  app.add_option("--max-connections-per-client", c.max_connections_per_client,
                 "connections open at once from one client address")
      ->envname("POKER_ACCOUNTS_MAX_CONNECTIONS_PER_CLIENT")
      ->check(CLI::Range(size_t{1}, size_t{10000000}))
      ->capture_default_str();
  // 0 means no waiting for requests in flight.
  app.add_option("--drain-seconds", c.drain_seconds,
                 "at SIGINT or SIGTERM, the longest wait for requests in flight")
      ->envname("POKER_ACCOUNTS_DRAIN_SECONDS")
      ->check(CLI::Range(int64_t{0}, int64_t{3600}))
      ->capture_default_str();
  // This macro returns from main on --help or a bad value, so nothing below runs then. Up to here
  // the locals still hold their defaults.
  CLI11_PARSE(app, argc, argv);
  // The conversions have to follow parsing, or the flags would have no effect. The largest memory
  // setting gives 4194304 * 1024 = 4294967296 bytes, which needs a 64-bit size_t.
  c.hash_cost.mem_bytes = mem_kib * 1024;
  // 30 days become 2592000 seconds; the longest allowed, 3650 days, is 315360000 and far within
  // int64_t.
  c.session_seconds = session_days * 86400;
  c.reset_seconds = reset_minutes * 60;
  c.repository.request_id_seconds = request_id_days * 86400;
  return accounts::run_service(std::move(c));
}
