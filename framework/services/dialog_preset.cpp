// Test builds only: a dialog backend that answers what a file names, since
// a native dialog cannot be driven reliably from a test. The file holds the
// JSON answer: a list of paths, or null for a cancelled dialog. It is read
// on every call, so a test may change it between two dialogs. A path that
// JSON cannot hold (a name that is not UTF-8) is given as a file: URI, which
// stands for its path as a dropped file's URI does.
#include "framework/dialog_preset.h"

#include "common/glib_ref.h"

#include <glib.h>

#include <fstream>
#include <iterator>

namespace framework {

DialogBackend preset_dialog_backend(std::string answer_file) {
  return [answer_file](const DialogRequest&, ServiceHost&, DialogAnswer answer) {
    std::ifstream in(answer_file, std::ios::binary);
    if (!in) return answer(common::make_error("dialog preset: cannot read " + answer_file));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    nlohmann::json v = nlohmann::json::parse(text, nullptr, false);
    if (v.is_null() && !v.is_discarded()) return answer(std::optional<std::vector<std::string>>());
    if (v.is_array()) {
      std::vector<std::string> paths;
      for (const auto& p : v) {
        if (!p.is_string()) return answer(common::make_error("dialog preset: entries must be paths"));
        const auto& entry = p.get_ref<const std::string&>();
        if (entry.rfind("file:", 0) != 0) {
          paths.push_back(entry);
          continue;
        }
        common::GChars path{g_filename_from_uri(entry.c_str(), nullptr, nullptr)};
        if (!path) return answer(common::make_error("dialog preset: not a local file URI: " + entry));
        paths.emplace_back(path.get());
      }
      return answer(std::optional<std::vector<std::string>>(std::move(paths)));
    }
    answer(common::make_error("dialog preset: expected a list of paths or null"));
  };
}

}  // namespace framework
