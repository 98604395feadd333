// Random (version 4) UUIDs in their usual lower-case text form, from the
// kernel's random source.
#pragma once

#include "common/result.h"

#include <string>

namespace kestrix::store {

common::Result<std::string> random_uuid();

}  // namespace kestrix::store
