#include "core/invoke_handler.h"

#include "core/args.h"

#include <functional>
#include <optional>

namespace kestrix {

namespace {

using framework::Invocation;

// A body answers nothing when an argument could not be read; the reason is
// then in the Args.
using Body = std::function<std::optional<CommandResult>(Invocation&, Args&)>;

enum class Runs { Synchronous, Spawned };

struct Row {
  std::string_view name;
  Runs runs;
  Body body;
};

const std::vector<Row>& table() {
  static const std::vector<Row> rows = {};
  return rows;
}

void answer(const Invocation& invocation, const Args& args, const std::optional<CommandResult>& result) {
  if (!result) {
    invocation.responder.reject(args.error());
    return;
  }
  if (result->ok())
    invocation.responder.resolve(result->value());
  else
    invocation.responder.reject(result->error());
}

void run_row(const Row& row, Invocation& invocation) {
  Args args(invocation.command, invocation.args);
  std::optional<CommandResult> result;
  try {
    result = row.body(invocation, args);
  } catch (const std::exception& e) {
    result = CommandResult(make_error(e.what()));
  }
  answer(invocation, args, result);
}

}  // namespace

bool invoke_handler(Invocation&& invocation) {
  for (const Row& row : table()) {
    if (row.name != invocation.command) continue;
    if (row.runs == Runs::Synchronous) {
      run_row(row, invocation);
    } else {
      framework::AppHandle* app = invocation.app;
      app->runtime().spawn([&row, invocation = std::move(invocation)]() mutable { run_row(row, invocation); });
    }
    return true;
  }
  return false;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const Row& row : table()) names.push_back(row.name);
  return names;
}

Result<void> setup_hook(framework::AppHandle&) { return {}; }

}  // namespace kestrix
