# macOS on Apple silicon, as far as a Linux machine can stand in for it: clang
# with an Apple target and LLVM's archiver. No macOS SDK is here, so this
# serves only to configure and check the compile and link lines that a Mac
# build would run (tools/check-foreign-flags); nothing is built with it.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(CMAKE_OSX_ARCHITECTURES arm64)
set(CMAKE_OSX_DEPLOYMENT_TARGET 11.0)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET arm64-apple-macos11)
set(CMAKE_AR llvm-ar)
set(CMAKE_RANLIB llvm-ranlib)
