// The operating system's text for an error code, as every error text of the
// program spells it: "No such file or directory (os error 2)".
#pragma once

#include <string>

namespace common {

// In the process's message language, made well-formed UTF-8 (the text ends
// up in a JSON answer). Thread-safe.
std::string os_error_text(int code);

}  // namespace common
