# 32-bit x86 Linux with the host g++ and its multilib runtime (g++-multilib).
# -m32 is part of the compiler here, so it holds for compiling, linking and
# CMake's own checks whatever flags a preset sets. The kernel here may not run
# i386 code, so tests go through qemu-i386.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER g++ -m32)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386)
