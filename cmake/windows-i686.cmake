# 32-bit x86 Windows, the home platform, statically linked with zig's
# mingw-w64 (on the Universal C Runtime) and libc++: the release program of
# the x86 zip. The CPU is the i686, as with the GNU toolchain's build, rather
# than zig's default that assumes SSE2. Tests run under 32-bit wine, whose
# own i386 code the kernel hands to qemu-i386 (tools/i386-emulation).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ADDINTS_ZIG_TARGET x86-windows-gnu)
set(ADDINTS_ZIG_CPU -mcpu=i686)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/wine.cmake)
