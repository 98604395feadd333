/*
 * Turns command results into JSON text for a settle callback and makes each Responder settle at
 * most once. Copies of a Responder share one State whose done flag is exchanged before settling,
 * so only the first resolve or reject reaches the callback. Text answers stay unquoted in an
 * Answer until json_text quotes them.
 */
#include "framework/invocation.h"

#include "common/huge_pages.h"
#include "common/json_text.h"
#include "common/utf8.h"

namespace framework {

namespace {

// A string answer can be tens of megabytes (a whole list as JSON text, a
// file in base64): checked and quoted in one pass. Answers false on
// malformed UTF-8.
bool quote_json_string(const std::string& text, std::string& out) {
  out.clear();
  // Reserves room for the two quotes plus about one escape per 16 bytes.
  out.reserve(text.size() + text.size() / 16 + 2);
  common::advise_huge_pages(out.data(), out.capacity());
  return common::quote_json_string_checked(text, out);
}

std::string rejection_text(const std::string& message) {
  // The replace handler stops a message with bad UTF-8 from throwing. The result is a quoted JSON
  // string.
  return nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string Answer::json_text() && {
  if (kind != Kind::text) return std::move(payload);
  std::string quoted;
  quote_json_string(payload, quoted);
  return quoted;
}

// Wraps a two-argument callback: ok is false only for failed answers, and text answers are quoted
// here. with_answer instead hands over the raw Answer.
Responder::Responder(Settle settle)
    : state_(std::make_shared<State>([settle = std::move(settle)](Answer answer) {
        const bool ok = answer.kind != Answer::Kind::failed;
        settle(ok, std::move(answer).json_text());
      })) {}

Responder Responder::with_answer(SettleAnswer settle) {
  Responder r;
  r.state_ = std::make_shared<State>(std::move(settle));
  return r;
}

// Callers have already claimed the done flag, so this settles unconditionally. If the strict
// writer does not throw, the generic 'invalid UTF-8' message is used.
void Responder::resolve_string(std::string text) const {
  if (common::is_valid_utf8(text)) {
    state_->settle(Answer{Answer::Kind::text, std::move(text)});
    return;
  }
  // Malformed UTF-8 is refused with the JSON writer's own message.
  try {
    (void)nlohmann::json(std::move(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    state_->settle(Answer{Answer::Kind::failed, rejection_text("invalid UTF-8")});
  } catch (const nlohmann::json::exception& e) {
    state_->settle(Answer{Answer::Kind::failed, rejection_text(e.what())});
  }
}

void Responder::resolve(const nlohmann::json& value) const {
  if (!state_ || state_->done.exchange(true)) return;
  if (value.is_string()) return resolve_string(value.get_ref<const std::string&>());
  std::string text;
  try {
    text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    state_->settle(Answer{Answer::Kind::failed, rejection_text(e.what())});
    return;
  }
  state_->settle(Answer{Answer::Kind::json, std::move(text)});
}

void Responder::resolve(nlohmann::json&& value) const {
  // Strings claim the done flag here because resolve_string does not, and their contents are moved
  // rather than copied. Other values go to the const overload, which claims the flag itself.
  if (value.is_string()) {
    if (!state_ || state_->done.exchange(true)) return;
    return resolve_string(std::move(value.get_ref<std::string&>()));
  }
  resolve(static_cast<const nlohmann::json&>(value));
}

void Responder::resolve_json_text(std::string text) const {
  if (!state_ || state_->done.exchange(true)) return;
  state_->settle(Answer{Answer::Kind::json, std::move(text)});
}

void Responder::resolve_checked_text(std::string text) const {
  if (!state_ || state_->done.exchange(true)) return;
  state_->settle(Answer{Answer::Kind::text, std::move(text)});
}

void Responder::reject(const std::string& message) const {
  if (!state_ || state_->done.exchange(true)) return;
  state_->settle(Answer{Answer::Kind::failed, rejection_text(message)});
}

}  // namespace framework
