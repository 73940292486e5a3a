# 64-bit little-endian POWER Linux, statically linked with musl and libc++:
# the release binary of the ppc64le tarball and the ppc64el .deb. The CPU is
# Debian ppc64el's baseline, the POWER8, and the tests run under qemu-ppc64le
# on a POWER8 too: a POWER9 instruction fails them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(ADDINTS_DEBIAN_ARCHITECTURE ppc64el)
set(ADDINTS_ZIG_TARGET powerpc64le-linux-musl)
set(ADDINTS_ZIG_CPU -mcpu=pwr8)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc64le -cpu power8)
