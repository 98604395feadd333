/*
 * Starts the process: registers the services, the setup hook and the command dispatcher on a
 * builder, builds the generated application context on a thread of its own with an 8 MiB stack,
 * then builds the application from it and hands the main thread to its event loop. The context
 * thread is joined before its job is read, so the job needs no locking. Any start-up failure
 * prints its message to standard error and exits with status 101.
 */
#include "core/run.h"

#include "common/os_error.h"

#include "config/app_context.h"
#include "core/invoke_handler.h"
#include "framework/application.h"
#include "framework/services.h"
#ifdef KESTRIX_TEST_HOOKS
#include "framework/dialog_preset.h"
#endif

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

namespace kestrix {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  std::cerr << message << std::endl;
  std::exit(101);
}

// Shared with the context thread: it fills context or sets failed, and the caller reads both only
// after pthread_join.
struct ContextJob {
  config::EmbeddedAssets assets;
  std::optional<framework::Context> context;
  bool failed = false;
};

void* context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "gen-app-context");
  try {
    // Every exception is caught here because one escaping the thread function would terminate the
    // process without the 101 message.
    job->context = config::context_thread_main(job->assets);
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

framework::Context build_context_on_own_thread(config::EmbeddedAssets assets) {
  ContextJob job{assets, std::nullopt, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &context_thread, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns the error number rather than setting errno.
  if (rc != 0) fatal("unable to create thread with 8MiB stack: " + common::os_error_text(rc));
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) fatal("failed to create the generated application context");
  return std::move(*job.context);
}

// Picks the dialog backend; only test builds can swap in a preset answer file.
std::unique_ptr<framework::Service> dialog_service() {
#ifdef KESTRIX_TEST_HOOKS
  // Test builds: a file named by this variable presets the dialog's answer
  // (read on every call), since a native dialog cannot be driven.
  if (const char* file = std::getenv("KESTRIX_TEST_DIALOG_ANSWER"); file && *file)
    return framework::make_dialog_service(framework::preset_dialog_backend(file));
#endif
  return framework::make_native_dialog_service();
}

}  // namespace

void run() {
  framework::Builder builder;
  // No option is set in code: each service takes its defaults and its
  // section of the configuration.
  builder.service(framework::make_http_service());
  builder.service(framework::make_fs_service());
  builder.service(dialog_service());
  builder.service(framework::make_shell_service());
  builder.service(framework::make_store_service());
  builder.service(framework::make_path_service());
  builder.service(framework::make_secrets_service());
  builder.setup(&setup_hook);
  builder.invoke_handler(&invoke_handler);

  framework::Context context = build_context_on_own_thread(config::EmbeddedAssets{config::embedded_assets()});

  auto app = builder.build(std::move(context));
  if (!app) fatal("error while running the application: " + app.error());
  (*app)->run([](framework::RunEvent) {});
  // Keeps run's [[noreturn]] promise should the event loop's run ever return.
  std::abort();  // run() ends the process itself
}

}  // namespace kestrix
