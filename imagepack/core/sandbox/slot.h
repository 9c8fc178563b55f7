// A slot of the pixel pool: one memfd that the program and a worker both map once and reuse from one
// picture to the next.
#pragma once

#include "../io/limits.h"

#include <cstddef>

namespace ip::sandbox {

// Every slot can hold the largest picture a reader accepts, plus what comes with it (colour table, ICC
// profile, message, a large thumbnail). Only the pages written are ever backed by memory.
inline constexpr std::size_t kSlotBytes = std::size_t(kMaxPixels) * 4 + (std::size_t(32) << 20);

} // namespace ip::sandbox
