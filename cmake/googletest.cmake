# GoogleTest for the tests. Debian's libgtest-dev is built for the host's
# processor and for libstdc++, so cross builds and libc++ builds compile it from
# Debian's sources (/usr/src/googletest) with their own toolchain instead.
set(TARNWELL_GTEST_SOURCE_DIR "" CACHE PATH
    "Build GoogleTest from these sources (for example /usr/src/googletest) instead of finding an installed one")

if(TARNWELL_GTEST_SOURCE_DIR)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Only what a test links is built, and nothing of it is installed.
  add_subdirectory(${TARNWELL_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
