// bench_store_invoke COMMAND [ARGS-JSON | @ARGS-FILE]
//
// kestrix-invoke for the store benchmarks: the same setup hook and the same
// dispatcher, answer printed the same way, but the argument object may come
// from a file (a batch of 10,000 invoices does not fit in one argv string).
// While the dispatcher does not know a database command yet, the command is
// called directly with the arguments read the same way, and the first line
// of standard error says so.
#include "core/invoke_handler.h"
#include "framework/bridge.h"
#include "store/store.h"

#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace {

using common::CommandResult;
using kestrix::store::DbState;

// Answers the string under key, or an empty string when the key is missing or holds a non-string
// value (a numeric id becomes ""), so the store function gets text either way rather than a JSON
// type error.
std::string text_arg(const nlohmann::json& args, const char* key) {
  return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
}

// Unlike text_arg, this tells absence apart from an empty string: a missing or non-string value
// gives nullopt.
std::optional<std::string> optional_text_arg(const nlohmann::json& args, const char* key) {
  if (!args.contains(key) || !args[key].is_string()) return std::nullopt;
  return args[key].get<std::string>();
}

common::CommandResult direct_call(DbState& db, const std::string& name, const nlohmann::json& a) {
  namespace s = kestrix::store;
  // Built once, on the first call, as a function-local static; each entry pulls its named fields
  // from the argument object and forwards them to the store function of the same name.
  static const std::map<std::string, std::function<common::CommandResult(DbState&, const nlohmann::json&)>> table = {
      {"db_get_invoices", [](DbState& d, const nlohmann::json&) { return s::db_get_invoices(d); }},
      {"db_insert_invoice", [](DbState& d, const nlohmann::json& x) { return s::db_insert_invoice(d, text_arg(x, "invoice")); }},
      {"db_insert_batch", [](DbState& d, const nlohmann::json& x) { return s::db_insert_batch(d, text_arg(x, "invoices")); }},
      {"db_delete_invoice", [](DbState& d, const nlohmann::json& x) { return s::db_delete_invoice(d, text_arg(x, "id")); }},
      {"db_clear_invoices", [](DbState& d, const nlohmann::json&) { return s::db_clear_invoices(d); }},
      {"db_get_invoice_numbers", [](DbState& d, const nlohmann::json&) { return s::db_get_invoice_numbers(d); }},
      {"db_get_processed", [](DbState& d, const nlohmann::json&) { return s::db_get_processed(d); }},
      {"db_save_processed", [](DbState& d, const nlohmann::json& x) { return s::db_save_processed(d, text_arg(x, "keys")); }},
      {"db_save_invoice_file", [](DbState& d, const nlohmann::json& x) { return s::db_save_invoice_file(d, text_arg(x, "file")); }},
      {"db_update_invoice_file_status",
       [](DbState& d, const nlohmann::json& x) {
         // Only errorMessage may be left out; a missing id or status arrives as "".
         return s::db_update_invoice_file_status(d, text_arg(x, "id"), text_arg(x, "status"),
                                                 optional_text_arg(x, "errorMessage"));
       }},
      {"db_get_invoice_files", [](DbState& d, const nlohmann::json&) { return s::db_get_invoice_files(d); }},
      {"db_delete_invoice_file", [](DbState& d, const nlohmann::json& x) { return s::db_delete_invoice_file(d, text_arg(x, "id")); }},
      {"db_clear_invoice_files", [](DbState& d, const nlohmann::json&) { return s::db_clear_invoice_files(d); }},
  };
  auto it = table.find(name);
  // An unlisted name becomes an error result rather than an exception, so main still prints a
  // payload and exits 1.
  if (it == table.end()) return common::make_error("Command " + name + " not found");
  return it->second(db, a);
}

// With KESTRIX_PEAK_RSS_FILE set, writes this process's peak resident set
// (VmHWM, in KiB) into that file: the memory benchmark's reading.
void report_peak_rss() {
  // Without the variable nothing is read or written.
  const char* target = std::getenv("KESTRIX_PEAK_RSS_FILE");
  if (!target) return;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind from position 0 tests only the prefix. For a line "VmHWM:   12345 kB", stol on the
    // text after the six-character label skips the spaces and stops at " kB", giving 12345; with
    // no such line no file is written.
    if (line.rfind("VmHWM:", 0) == 0) {
      // The temporary stream truncates the file, writes, and closes at the end of this statement.
      std::ofstream(target) << std::stol(line.substr(6)) << "\n";
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The argument is optional; with none the command gets an empty object.
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: bench_store_invoke COMMAND [ARGS-JSON | @ARGS-FILE]\n";
    return 2;
  }
  std::string command = argv[1];
  nlohmann::json args = nlohmann::json::object();
  if (argc == 3) {
    std::string text = argv[2];
    // "@path" reads the whole file as bytes; a file that cannot be opened yields empty text, which
    // fails the parse below and exits 2.
    if (!text.empty() && text[0] == '@') {
      std::ifstream in(text.substr(1), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      text = ss.str();
    }
    // With exceptions off, bad input comes back as a discarded value instead of throwing.
    args = nlohmann::json::parse(text, nullptr, false);
    if (args.is_discarded()) {
      std::cerr << "bench_store_invoke: ARGS-JSON is not valid JSON\n";
      return 2;
    }
  }

  framework::AppHandle app("com.kestrix.desktop", 1);
  if (auto r = kestrix::setup_hook(app); !r) {
    std::cerr << "Failed to setup app: error encountered during setup hook: " << r.error() << std::endl;
    return 101;
  }
  // Setup may leave no DbState; the store is then opened here, so the direct call below always has
  // one to dereference.
  if (!app.state().get<DbState>()) {
    if (auto r = kestrix::store::setup_database(app); !r) {
      std::cerr << "Failed to setup app: error encountered during setup hook: " << r.error() << std::endl;
      return 101;
    }
  }

  bool ok = false;
  std::string payload;
  // The dispatcher's own list of names decides which route a command takes.
  auto names = kestrix::command_names();
  if (std::find(names.begin(), names.end(), command) != names.end()) {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    // The answer may come from another thread; main waits under the mutex until done is set, and
    // the predicate also covers an answer that arrives before the wait starts.
    framework::Responder responder([&](bool success, std::string text) {
      std::lock_guard lock(mutex);
      ok = success;
      payload = std::move(text);
      done = true;
      done_cv.notify_all();
    });
    framework::dispatch_command(app, &kestrix::invoke_handler, command, std::move(args), responder);
    std::unique_lock lock(mutex);
    done_cv.wait(lock, [&] { return done; });
  } else {
    std::cerr << "bench_store_invoke: direct call (the dispatcher has no row for " << command << ")\n";
    // The direct route runs on this thread, so no lock is taken; passing the result through a
    // Responder leaves its text in the Responder's form.
    framework::Responder responder([&](bool success, std::string text) {
      ok = success;
      payload = std::move(text);
    });
    auto result = direct_call(*app.state().get<DbState>(), command, args);
    if (result.ok()) {
      responder.resolve(result.value());
    } else {
      responder.reject(result.error());
    }
  }
  // fwrite with an explicit size prints the whole payload, NUL bytes included, followed by one
  // newline.
  std::fwrite(payload.data(), 1, payload.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  // Read after the answer is written, so the peak covers the printed payload too.
  report_peak_rss();
  return ok ? 0 : 1;
}
