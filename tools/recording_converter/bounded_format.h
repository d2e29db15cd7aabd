// printf-style formatting into a fixed buffer that refuses, rather than cuts, a text too long.
#pragma once

#include <cstddef>

// True when the whole text and its terminator fit in buffer; otherwise buffer holds an empty text.
bool formatBounded(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
