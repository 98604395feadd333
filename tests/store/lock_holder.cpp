// Opens a database file and takes its write lock: BEGIN IMMEDIATE, then the
// processed key (99, 99) written but not committed. Says "locked" on
// standard output and holds the lock until a line arrives on standard input
// (or it closes); then commits and says "released".
#include <sqlite3.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: store_lock_holder DBFILE\n");
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "open: %s\n", db ? sqlite3_errmsg(db) : "out of memory");
    return 1;
  }
  sqlite3_busy_timeout(db, 10000);
  char* err = nullptr;
  if (sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT OR IGNORE INTO processed_emails (uid, att_index) VALUES (99, 99);",
                   nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "lock: %s\n", err ? err : "?");
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  char line[64];
  (void)std::fgets(line, sizeof line, stdin);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "commit: %s\n", err ? err : "?");
    return 1;
  }
  std::printf("released\n");
  std::fflush(stdout);
  sqlite3_close(db);
  return 0;
}
