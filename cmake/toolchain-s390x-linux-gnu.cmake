# Cross build for s390x Linux with Debian's g++-s390x-linux-gnu; test programs
# run under qemu-user with the target's libraries (scripts/test-cross.sh).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

set(TARNWELL_CROSS_ROOT /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${TARNWELL_CROSS_ROOT})
# Programs run on the host; libraries, headers and packages come from the
# target's root only, never from the host's /usr/include or /usr/lib.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L ${TARNWELL_CROSS_ROOT})
