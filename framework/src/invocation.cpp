#include "framework/invocation.h"

namespace framework {

void Responder::resolve(const nlohmann::json& value) const {
  if (!state_ || state_->done.exchange(true)) return;
  std::string text;
  try {
    text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    state_->settle(false, nlohmann::json(std::string(e.what())).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return;
  }
  state_->settle(true, std::move(text));
}

void Responder::resolve_json_text(std::string text) const {
  if (!state_ || state_->done.exchange(true)) return;
  state_->settle(true, std::move(text));
}

void Responder::reject(const std::string& message) const {
  if (!state_ || state_->done.exchange(true)) return;
  state_->settle(false, nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace framework
