// The application assembly: a builder that takes platform services, a setup
// hook, a command handler and the context, and an application that runs the
// GTK main loop on the calling thread.
//
// On the loop's first "ready" the configured windows are created, and only
// then the setup hook runs. A failure there ends the process with status 101
// after writing "Failed to setup app: " + the reason to standard error.
// Closing the last window ends the process with status 0.
#pragma once

#include "common/result.h"
#include "framework/context.h"
#include "framework/invocation.h"
#include "framework/service.h"

#include <functional>
#include <memory>
#include <vector>

namespace framework {

enum class RunEvent { Ready, ExitRequested, Exit };

class Application {
 public:
  virtual ~Application() = default;
  // Does not return: the process ends inside the loop.
  [[noreturn]] virtual void run(std::function<void(RunEvent)> on_event) = 0;
};

class Builder {
 public:
  Builder() = default;

  // Services stay in registration order; a name registered again removes the
  // earlier service and appends the new one.
  Builder& service(std::unique_ptr<Service> service);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);

  const std::vector<std::unique_ptr<Service>>& services() const { return services_; }

  // Creates the main loop on the calling thread and initialises the services
  // with their configuration sections, in order, stopping at the first failure.
  common::Result<std::unique_ptr<Application>> build(Context context);

 private:
  std::vector<std::unique_ptr<Service>> services_;
  SetupHook setup_ = [](AppHandle&) { return common::Result<void>(); };
  CommandHandler handler_ = [](Invocation&&) { return false; };
};

}  // namespace framework
