// The bot-table mode of rooms_load: N tables of bots running the real game
// code (menu, table, account client) against poker-rooms and poker-accounts.
#pragma once

namespace rooms_load {

// True when the command line asks for the bot-table mode (--bot-tables).
bool wants_bot_tables(int argc, char** argv);
// Runs it; the process exit status.
int run_bot_tables(int argc, char** argv);

}  // namespace rooms_load
