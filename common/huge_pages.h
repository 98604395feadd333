// Advice for large buffers about to be written: tens of megabytes of fresh
// memory otherwise fault in 4 KiB at a time, which costs more than the
// writing itself (most of all on virtual machines). In 2 MiB pages there are
// 512 times fewer faults.
#pragma once

#include <cstddef>

namespace common {

// Asks for transparent huge pages over the whole 2 MiB pages inside
// [data, data + size). Only a hint: without them nothing changes, and a
// buffer smaller than a huge page is left alone. Call before first touch.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace common
