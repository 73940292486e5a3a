# 32-bit x86 Windows with the MSVC command line, as far as a Linux machine can
# stand in for it: clang-cl and lld-link, LLVM's tools for that target. No
# MSVC headers or libraries are here, so this serves only to configure and
# check the compile and link lines that a Visual Studio build would run
# (tools/check-foreign-flags); nothing is built with it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
find_program(CMAKE_CXX_COMPILER NAMES clang-cl clang-cl-14 REQUIRED)
set(CMAKE_CXX_COMPILER_TARGET i686-pc-windows-msvc)
find_program(CMAKE_LINKER NAMES lld-link REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES llvm-rc REQUIRED)
find_program(CMAKE_MT NAMES llvm-mt REQUIRED)
find_program(CMAKE_AR NAMES llvm-lib REQUIRED)
