// The meeting rule of two length ranges, shared by the window operations and their tests.
#pragma once

#include <cstdint>

// Two length ranges meet when they overlap or lie at most 5 ticks apart; the meeting range is
// their overlap, or the gap between them. They meet only when that range ends above 0.
bool rangesMeet(int32_t from1, int32_t to1, int32_t from2, int32_t to2, int32_t& lo, int32_t& hi);
