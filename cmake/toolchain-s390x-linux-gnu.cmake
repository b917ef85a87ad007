# Cross build for s390x Linux: see debian-cross.cmake.
set(TARNWELL_CROSS_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
