// How a service's task that throws still answers its call: with the
// exception's text, or "<service>|<op> failed" for one that carries none, as
// the registry answers a call() that throws. Settling is idempotent, so an
// answer the task gave before it threw stands.
#pragma once

#include "framework/acl.h"
#include "framework/invocation.h"

#include <exception>
#include <string_view>

namespace framework::detail {

template <typename Task>
void run_answered(const Responder& responder, std::string_view service, std::string_view op, Task&& task) {
  try {
    task();
  } catch (const std::exception& e) {
    responder.reject(e.what());
  } catch (...) {
    responder.reject(acl::operation_key(service, op) + " failed");
  }
}

}  // namespace framework::detail
