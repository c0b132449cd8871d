// Random bytes from the kernel's cryptographically secure generator.
#pragma once

#include <cstddef>

namespace tavirel {

// Fills `buffer` with `size` random bytes; fails with StateError when the generator cannot
// be read.
void secureRandomBytes(void* buffer, std::size_t size);

}  // namespace tavirel
