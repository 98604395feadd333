// kestrix-invoke COMMAND [ARGS-JSON | -]
//
// "-" reads the argument object from standard input (for arguments larger
// than a command line may hold).
// Runs the application's setup hook against the user's app_data_dir, sends
// one call through the same dispatcher the window uses, waits for it to be
// settled (spawned commands included) and prints the answer: the resolved
// JSON value on standard output with exit status 0, or the rejection's JSON
// string with exit status 1. Bad usage exits with 2.
#include "config/app_context.h"
#include "core/invoke_handler.h"
#include "framework/bridge.h"
#include "framework/json_depth.h"

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: kestrix-invoke COMMAND [ARGS-JSON | -]\n";
    return 2;
  }
  nlohmann::json args = nlohmann::json::object();
  if (argc == 3) {
    std::string text = argv[2];
    if (text == "-") text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    // The same limit as the page's bridge messages.
    if (!framework::json_depth_within(text)) {
      std::cerr << "kestrix-invoke: ARGS-JSON: " << framework::json_too_deep_text() << "\n";
      return 2;
    }
    args = nlohmann::json::parse(text, nullptr, false);
    if (args.is_discarded()) {
      std::cerr << "kestrix-invoke: ARGS-JSON is not valid JSON\n";
      return 2;
    }
  }

  framework::AppHandle app(kestrix::config::kIdentifier);
  if (auto r = kestrix::setup_hook(app); !r) {
    std::cerr << "Failed to setup app: error encountered during setup hook: " << r.error() << std::endl;
    return 101;
  }

  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool ok = false;
  std::string payload;
  framework::Responder responder([&](bool success, std::string text) {
    std::lock_guard lock(mutex);
    ok = success;
    payload = std::move(text);
    done = true;
    done_cv.notify_all();
  });
  framework::dispatch_command(app, &kestrix::invoke_handler, argv[1], std::move(args), responder);
  {
    std::unique_lock lock(mutex);
    done_cv.wait(lock, [&] { return done; });
  }
  std::fwrite(payload.data(), 1, payload.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return ok ? 0 : 1;
}
