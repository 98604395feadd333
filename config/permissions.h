// The permission manifest: which platform-service operations the page of
// the window "main" may call, and with which scopes. Data for the
// framework's permission engine (framework/acl.h describes its shape);
// fixed when the executable is built.
#pragma once

#include <nlohmann/json.hpp>

namespace kestrix::config {

// The AI service's HTTPS origin (from config/ai_origin.json, which the user
// interface imports too, so both sides name one address).
const char* ai_service_origin();

nlohmann::json permission_manifest();

}  // namespace kestrix::config
