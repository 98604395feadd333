// Test builds only (KESTRIX_TEST_HOOKS): a dialog backend whose answer is
// preset in a file, for harnesses that cannot drive a native dialog.
// Release builds do not contain it.
#pragma once

#include "framework/services.h"

#include <string>

namespace framework {

// The environment variable that names the answer file.
inline constexpr const char* kDialogPresetVariable = "KESTRIX_TEST_DIALOG_ANSWER";

DialogBackend preset_dialog_backend(std::string answer_file);

}  // namespace framework
