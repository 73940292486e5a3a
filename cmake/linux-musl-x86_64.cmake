# 64-bit x86 Linux, statically linked with musl and libc++: the release
# binary of the x86_64 tarball and the amd64 .deb. This machine runs it
# itself, so this is no cross build and the tests need no emulator.
set(ADDINTS_DEBIAN_ARCHITECTURE amd64)
set(ADDINTS_ZIG_TARGET x86_64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
