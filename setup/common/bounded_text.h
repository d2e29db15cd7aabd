// Texts in the setup programs' fixed path buffers: every write checks that the result fits, so
// a long path is refused instead of cut.
#pragma once

#include <cstddef>

// Copies text into target; false (target empty) when it does not fit with its terminator.
bool copyText(char* target, size_t size, const char* text);
// Appends text to what target holds; false (target unchanged) when the result does not fit.
bool appendText(char* target, size_t size, const char* text);
// Appends a backslash unless target is empty or already ends in one.
bool appendSeparator(char* target, size_t size);

template <size_t N>
bool copyText(char (&target)[N], const char* text) {
  return copyText(target, N, text);
}
template <size_t N>
bool appendText(char (&target)[N], const char* text) {
  return appendText(target, N, text);
}
template <size_t N>
bool appendSeparator(char (&target)[N]) {
  return appendSeparator(target, N);
}
// first + second into target.
template <size_t N>
bool joinText(char (&target)[N], const char* first, const char* second) {
  return copyText(target, N, first) && appendText(target, N, second);
}
