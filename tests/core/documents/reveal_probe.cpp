// Calls reveal_path on each argument and prints each answer as JSON, one per
// line. The test that runs it chooses the environment (which applications
// exist, where the launcher looks).
#include "core/documents/documents.h"

#include <cstdio>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const auto result = kestrix::documents::reveal_path(argv[i]);
    if (result.ok()) {
      std::printf("%s\n", result.value().dump().c_str());
    } else {
      std::printf("rejected: %s\n", result.error().c_str());
    }
  }
  return 0;
}
