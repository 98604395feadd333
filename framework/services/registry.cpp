/*
 * Keeps a list of services with unique names and routes calls to them by name. Each call is first
 * checked against the access manifest loaded by set_manifest, and the scopes granted by that check
 * travel with the call. init_all hands each service its own section of the configuration.
 * flush_all reports which services did not finish flushing by the deadline.
 */
#include "framework/services.h"

#include "answered.h"
#include "call_args.h"

#include <algorithm>

namespace framework {

void ServiceRegistry::add(std::unique_ptr<Service> service) {
  if (!service) return;
  // Adding a service under a name already in the list drops the earlier one, and the new one moves
  // to the end of the order.
  auto same = [&](const std::unique_ptr<Service>& s) { return s->name() == service->name(); };
  services_.erase(std::remove_if(services_.begin(), services_.end(), same), services_.end());
  services_.push_back(std::move(service));
}

common::Result<void> ServiceRegistry::set_manifest(const nlohmann::json& manifest) {
  manifest_ = TRY(acl::Manifest::from_json(manifest));
  return {};
}

common::Result<void> ServiceRegistry::init_all(const nlohmann::json& config_sections, ServiceHost& host) {
  for (auto& service : services_) {
    std::string name(service->name());
    const nlohmann::json* section = nullptr;
    if (config_sections.is_object()) {
      auto it = config_sections.find(name);
      // Without an object config or a matching key, init receives a null section.
      if (it != config_sections.end()) section = &*it;
    }
    // The first failure stops the loop, so later services are never initialised.
    if (auto r = service->init(section, host); !r)
      return common::make_error("failed to initialise service " + name + ": " + r.error());
  }
  return {};
}

std::vector<std::string> ServiceRegistry::flush_all(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::string> unfinished;
  for (auto& service : services_) {
    bool done = false;
    try {
      done = service->flush(deadline);
    } catch (...) {
    }
    if (!done) unfinished.emplace_back(service->name());
  }
  return unfinished;
}

std::vector<std::string> ServiceRegistry::names() const {
  std::vector<std::string> out;
  for (const auto& s : services_) out.emplace_back(s->name());
  return out;
}

void ServiceRegistry::dispatch(const CallOrigin& origin, const std::string& service, const std::string& op,
                               nlohmann::json args, Responder responder) {
  // The manifest is checked before the name is looked up, so a refused call never reaches the
  // service list.
  auto scopes = manifest_.check(origin, service, op);
  if (!scopes) {
    responder.reject(scopes.error());
    return;
  }
  auto it = std::find_if(services_.begin(), services_.end(),
                         [&](const std::unique_ptr<Service>& s) { return s->name() == service; });
  if (it == services_.end()) {
    responder.reject(acl::refusal_text(service, op));
    return;
  }
  ServiceCall call{op, std::move(args), std::move(*scopes), responder};
  detail::run_answered(responder, service, op, [&] { (*it)->call(std::move(call)); });
}

}  // namespace framework
