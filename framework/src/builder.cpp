/*
 * Collects services, a setup hook and a command handler, then hands them all to create_application
 * in build, which moves them out of the builder.
 */
#include "framework/application.h"

#include <algorithm>

namespace framework {

// Implemented by the window layer (framework/gtk/).
common::Result<std::unique_ptr<Application>> create_application(Context context,
                                                                std::vector<std::unique_ptr<Service>> services,
                                                                SetupHook setup, CommandHandler handler);

Builder& Builder::service(std::unique_ptr<Service> service) {
  // A service whose name matches one already added replaces it, and the new one goes to the end.
  // Both pointers are dereferenced, so neither may be null.
  auto same = [&](const std::unique_ptr<Service>& s) { return s->name() == service->name(); };
  services_.erase(std::remove_if(services_.begin(), services_.end(), same), services_.end());
  services_.push_back(std::move(service));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

common::Result<std::unique_ptr<Application>> Builder::build(Context context) {
  return create_application(std::move(context), std::move(services_), std::move(setup_), std::move(handler_));
}

}  // namespace framework
