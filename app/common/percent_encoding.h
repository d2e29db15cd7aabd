// Query values that carry text: ASCII letters, digits, "-", ".", "_" and "~" stay, every other
// byte becomes "%" and two upper-case hexadecimal digits.
#pragma once

#include <string>

std::string percentEncode(const std::string& text);
