# 32-bit x86 Linux, statically linked with musl and libc++: the release
# binary of the i686 tarball and the i386 .deb. The CPU is Debian's i386
# baseline, the i686, without the SSE2 that zig would otherwise assume. The
# tests run under qemu-i386, since the kernel here may not run i386 code, on
# a Pentium II, which has no SSE at all: an SSE2 instruction fails them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ADDINTS_DEBIAN_ARCHITECTURE i386)
set(ADDINTS_ZIG_TARGET x86-linux-musl)
set(ADDINTS_ZIG_CPU -mcpu=i686)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386 -cpu pentium2)
