#pragma once

// Set when this test is built with AddressSanitizer, under GCC or Clang.
#if defined(__SANITIZE_ADDRESS__)
#define LPT_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LPT_UNDER_ASAN 1
#endif
#endif
