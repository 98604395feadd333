// How an application's page is named to the web view, and the script that
// hands these names to the page. Standard library and nlohmann/json only:
// any window that loads a page built on framework/web/ adds the same script,
// without bringing the rest of the framework with it.
#pragma once

#include <string>

namespace framework {

// The web view keeps its stored data per origin, so these stay fixed once
// users have data.
struct WebNames {
  std::string scheme;           // the scheme the assets are served under
  std::string origin;           // the page's own origin: SCHEME://HOST/
  std::string message_handler;  // the page posts to window.webkit.messageHandlers.NAME
  std::string event_prefix;     // native events reach the page as CustomEvent PREFIX + name
  std::string window_label;     // the window whose page may call the application's commands
};

// The page's own globals are named after the message handler, so that the
// page half of the framework (framework/web/) spells no application's name:
// the function the window awaits before it closes ("__" + handler +
// "BeforeClose") and the mark of the installed link handler ("__" + handler
// + "LinkHandler").
std::string before_close_hook(const WebNames& names);
std::string link_handler_mark(const WebNames& names);

// The script the window adds to every page before the page's own: it
// defines window.__webNames = {messageHandler, beforeClose, eventPrefix,
// linkHandler}, read-only, from which framework/web/ takes these names.
// Without it the page finds no native side and never announces that it
// has rendered.
std::string web_names_script(const WebNames& names);

}  // namespace framework
