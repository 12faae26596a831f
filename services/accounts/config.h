// Settings of poker-accounts; each has a flag and an environment variable
// (apps/poker_accounts_main.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "services/accounts/mail.h"
#include "services/accounts/repository.h"
#include "services/accounts/security.h"

namespace accounts {

struct Config {
  std::string listen = "127.0.0.1:8080";
  std::string db;  // sqlite:PATH or postgresql://...; empty: a file in the user's data folder
  std::string tls_cert;
  std::string tls_key;
  bool allow_plain_http = false;  // plain HTTP on an address other than loopback
  std::string public_url;         // base of the reset link; empty: from listen
  std::string log_level = "info";
  MailSettings mail;
  HashCost hash_cost;
  unsigned hash_threads = 2;
  size_t hash_queue = 64;                // hashes queued or running before 503
  size_t registrations_per_client = 20;  // per hour
  unsigned io_threads = 1;               // HTTP parsing and socket writes
  int64_t session_seconds = 90 * 86400;
  int64_t reset_seconds = 3600;
  size_t reset_mails_per_email = 3;    // per hour
  size_t reset_mails_per_client = 10;  // per hour
  size_t max_body = 16 * 1024;
  size_t login_failures = 10;
  int64_t login_window_seconds = 15 * 60;   // per client address
  int64_t login_email_window_seconds = 60;  // per e-mail address, from every client
  int64_t leaderboard_min_hands = 10;
  int64_t leaderboard_size = 10;
  size_t batch_max = 1024;
  RepositoryOptions repository;
  unsigned db_connections = 4;     // PostgreSQL only; SQLite has one writer
  size_t max_connections = 10000;  // also held below the open-file limit
  size_t max_connections_per_client = 256;
  int64_t drain_seconds = 10;  // at a stop, the longest wait for requests in flight
};

// Runs the service until SIGINT or SIGTERM; returns the process exit code.
int run_service(Config config);

}  // namespace accounts
