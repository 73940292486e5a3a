# 32-bit x86 Linux with Debian's cross compiler, which installs beside the
# other cross compilers (g++-multilib, for g++ -m32, conflicts with every one
# of them). The kernel here may not run i386 code, so tests go through
# qemu-i386.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386)
