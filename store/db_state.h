// DbState: the application's one database connection, behind one mutex.
//
// Registered once by setup_database and owned by the framework's state map
// for the rest of the process. Every use of the connection goes through
// with_connection(), which takes the lock, refuses to run once the lock has
// been poisoned, and poisons it when the body is aborted by an exception
// (an internal fault, as opposed to an answered error): whatever the body
// left half-done on the connection is not trusted again.
#pragma once

#include "common/result.h"
#include "store/sqlite.h"

#include <exception>
#include <mutex>
#include <string>
#include <utility>

namespace kestrix::store {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

struct DbState {
  explicit DbState(sqlite::Connection c) : connection(std::move(c)) {}

  std::mutex mutex;
  bool poisoned = false;          // guarded by mutex
  sqlite::Connection connection;  // used only while mutex is held
};

// Marks the lock poisoned after a fault. A transaction the body left open
// is rolled back, so the file's write lock does not stay with a connection
// nobody may use any more (another instance of the application would wait
// on it forever).
inline void abandon(DbState& state) noexcept {
  state.poisoned = true;
  if (state.connection.in_transaction()) sqlite3_exec(state.connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// Runs body(connection) under the lock and answers its result. Never lets an
// exception out: one thrown while the lock is held poisons it and becomes the
// command's error text.
template <typename Body>
auto with_connection(DbState& state, Body&& body) -> decltype(body(state.connection)) {
  using R = decltype(body(state.connection));
  std::unique_lock<std::mutex> lock(state.mutex, std::defer_lock);
  try {
    lock.lock();
  } catch (const std::exception& e) {
    return R(common::make_error(std::string("cannot take the database lock: ") + e.what()));
  }
  if (state.poisoned) return R(common::make_error(kPoisonedLock));
  try {
    return body(state.connection);
  } catch (const std::exception& e) {
    abandon(state);
    return R(common::make_error(std::string("internal error: ") + e.what()));
  } catch (...) {
    abandon(state);
    return R(common::make_error("internal error"));
  }
}

}  // namespace kestrix::store
