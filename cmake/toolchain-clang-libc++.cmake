# clang++ with LLVM's standard library (Debian's libc++-dev and libc++abi-dev)
# in place of libstdc++. Every C++ object of the build, GoogleTest included,
# must use the same library (scripts/test-toolchains.sh).
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-stdlib=libc++")
