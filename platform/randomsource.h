// Random bytes from the operating system, for secrets such as the key of a hash.
#pragma once

#include <cstddef>

namespace pckx {

// Fills size bytes at out from the kernel's random source. It does not fail: where the source
// cannot be had (a sandbox that forbids it), the bytes mix the clock, the process and addresses,
// which an attacker outside the process does not see in advance.
void systemrandom(void* out, size_t size);

} // namespace pckx
