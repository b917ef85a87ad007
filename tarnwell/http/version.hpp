#ifndef TARNWELL_HTTP_VERSION_HPP
#define TARNWELL_HTTP_VERSION_HPP

// tarnwell's release number, for code that must test it at compile time.
//
// These three lines are the only place the number is written. The top-level
// CMakeLists.txt reads them into project(), and the CMake package, the
// pkg-config file and the Debian package take it from there. A configured
// header would be missing for a project that only puts this repository on its
// include path, so the committed file is the source and the build follows it.
#define TARNWELL_VERSION_MAJOR 0
#define TARNWELL_VERSION_MINOR 1
#define TARNWELL_VERSION_PATCH 0

// "MAJOR.MINOR.PATCH", spelled from the numbers above so that it cannot drift.
// clang-format off
#define TARNWELL_VERSION_STRING                             \
    TARNWELL_DETAIL_VERSION_STR(TARNWELL_VERSION_MAJOR) "." \
    TARNWELL_DETAIL_VERSION_STR(TARNWELL_VERSION_MINOR) "." \
    TARNWELL_DETAIL_VERSION_STR(TARNWELL_VERSION_PATCH)
// clang-format on
#define TARNWELL_DETAIL_VERSION_STR(n) TARNWELL_DETAIL_VERSION_STR2(n)
#define TARNWELL_DETAIL_VERSION_STR2(n) #n

#endif // TARNWELL_HTTP_VERSION_HPP
