// The remainder of a by m in 0..m - 1, also for negative a (C++ % keeps a's sign).
#pragma once

#include <cstdint>

inline int32_t positiveMod(int32_t a, int32_t m) { return ((a % m) + m) % m; }
