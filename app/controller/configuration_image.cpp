#include "app/controller/configuration_image.h"

#include <cstring>

std::string_view configurationText(const char (&field)[kTextBytes]) {
  const void* end = std::memchr(field, '\0', kTextMaxLength);
  const size_t length = end != nullptr ? static_cast<const char*>(end) - field : kTextMaxLength;
  return std::string_view(field, length);
}

void setConfigurationText(char (&field)[kTextBytes], std::string_view value) {
  const size_t length = value.size() < kTextMaxLength ? value.size() : kTextMaxLength;
  std::memmove(field, value.data(), length);
  field[length] = '\0';
}
