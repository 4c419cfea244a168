// Internal to platform/os: the per-system call that process_common.cpp
// reads a child's captured output with. posix/process.cpp and
// win32/process.cpp implement it; nothing outside platform/os includes it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::os::detail {

// Reads what the child has written to the captured output, waiting at
// most waitMs for something: the byte count, 0 when nothing came in time,
// -1 at the end of the output or on a failure.
long readChildOutput(intptr_t output, char* buf, size_t size, uint32_t waitMs);

} // namespace plat::os::detail
