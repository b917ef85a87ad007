# Cross build for aarch64 Linux: see debian-cross.cmake.
set(TARNWELL_CROSS_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
