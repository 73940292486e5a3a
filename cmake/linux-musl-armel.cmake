# 32-bit ARM Linux with soft float, statically linked with musl and libc++:
# the release binary of the armel tarball and .deb. The CPU is Debian armel's
# baseline, ARMv5TE without a floating-point unit, as its own compilers
# assume. The tests run under qemu-arm on an ARM926EJ-S, an ARMv5TE core with
# no VFP: an ARMv6 instruction fails them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(ADDINTS_DEBIAN_ARCHITECTURE armel)
set(ADDINTS_ZIG_TARGET arm-linux-musleabi)
set(ADDINTS_ZIG_CPU -mcpu=arm926ej_s)
# libc++ calls atomic operations out of line there, and zig has none.
set(ADDINTS_ARM_SYNC_LIBCALLS ON)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm926)
