// What each platform's tests provide for the test of what a level costs.
#pragma once

#include <cstdint>

// Whether the build keeps frames of its own beside the program's, as
// AddressSanitizer does: what a level costs then is not the build's.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
#else
inline constexpr bool sanitized = false;
#endif

// Runs factorial() with number at levels on a fresh stack of the platform's
// and returns how many bytes at the top of that stack it wrote.
std::uint64_t stack_touched_by(std::int32_t levels);
