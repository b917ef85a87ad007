#include <tarnwell/http/detail/scan.hpp>

#include <gtest/gtest.h>

#include <string_view>

// The build says which vector unit its processor has (TARNWELL_EXPECTED_SIMD_PATH,
// from CMake's processor name); the header picks one from the compiler's
// macros. They must agree, so that an ARM64 build that quietly fell back to
// the byte loops, or a big-endian one that took the little-endian NEON code,
// fails here rather than passing every other test on the wrong path.
TEST(simd_path, is_the_one_the_processor_has) {
#if defined(TARNWELL_HTTP_NO_SIMD)
    std::string_view const expected = "portable";
#else
    std::string_view const expected = TARNWELL_EXPECTED_SIMD_PATH;
#endif
    EXPECT_EQ(tarnwell::http::detail::simd_path, expected);
}
