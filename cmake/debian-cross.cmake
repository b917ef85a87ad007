# Cross build with Debian's g++-<processor>-linux-gnu for the processor that
# the including toolchain file sets in TARNWELL_CROSS_PROCESSOR; test programs
# run under qemu-user with the target's libraries (scripts/test-cross.sh).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TARNWELL_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${TARNWELL_CROSS_PROCESSOR}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${TARNWELL_CROSS_PROCESSOR}-linux-gnu-g++)

set(TARNWELL_CROSS_ROOT /usr/${TARNWELL_CROSS_PROCESSOR}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${TARNWELL_CROSS_ROOT})
# Programs run on the host; libraries, headers and packages come from the
# target's root only, never from the host's /usr/include or /usr/lib.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${TARNWELL_CROSS_PROCESSOR} -L ${TARNWELL_CROSS_ROOT})
