# 32-bit ARM Linux with hard float, statically linked with musl and libc++:
# the release binary of the armhf tarball and .deb. The CPU is the Raspberry
# Pi 1 and Zero's ARM1176JZF-S, ARMv6 with VFPv2: one program then runs on
# every Raspberry Pi under Raspberry Pi OS and on Debian's ARMv7 armhf alike.
# The tests run under qemu-arm on that very core; a build for ARMv7 dies there.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv6l)
set(ADDINTS_DEBIAN_ARCHITECTURE armhf)
set(ADDINTS_ZIG_TARGET arm-linux-musleabihf)
set(ADDINTS_ZIG_CPU -mcpu=arm1176jzf_s)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm1176)
