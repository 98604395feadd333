// Test builds only: a dialog backend whose answer is preset in a file, for
// harnesses that cannot drive a native dialog. The application decides when
// to use it; release builds do not contain it.
#pragma once

#include "framework/services.h"

#include <string>

namespace framework {

DialogBackend preset_dialog_backend(std::string answer_file);

}  // namespace framework
