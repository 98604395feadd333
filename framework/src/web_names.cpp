/*
 * Derives the hook and marker names that page scripts share with the native side from the message
 * handler name. It also builds a script that publishes all four names as a frozen
 * window.__webNames object.
 */
#include "framework/web_names.h"

#include <nlohmann/json.hpp>

namespace framework {

std::string before_close_hook(const WebNames& names) { return "__" + names.message_handler + "BeforeClose"; }

std::string link_handler_mark(const WebNames& names) { return "__" + names.message_handler + "LinkHandler"; }

std::string web_names_script(const WebNames& names) {
  // With ensure_ascii set, every non-ASCII character is escaped, and the replace handler turns
  // invalid UTF-8 into U+FFFD instead of throwing.
  const nlohmann::json values = {{"messageHandler", names.message_handler},
                                 {"beforeClose", before_close_hook(names)},
                                 {"eventPrefix", names.event_prefix},
                                 {"linkHandler", link_handler_mark(names)}};
  // Written as JSON, so no name can end the script's string early.
  return "Object.defineProperty(window, '__webNames', {value: Object.freeze(" +
         values.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ")});";
}

}  // namespace framework
