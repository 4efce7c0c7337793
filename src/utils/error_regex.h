// The pattern that finds the lines of a text that mention an error.
#ifndef KIV_UTILS_ERROR_REGEX_H_
#define KIV_UTILS_ERROR_REGEX_H_

#include <re2/re2.h>

namespace kiv::utils {

// Compiled from "(?im)(^.*error.*)" by Init: case-insensitive, multi-line.
extern const re2::RE2* errorRegEx;

void Init();

}  // namespace kiv::utils

#endif  // KIV_UTILS_ERROR_REGEX_H_
