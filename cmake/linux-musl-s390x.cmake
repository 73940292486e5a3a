# 64-bit IBM Z Linux, statically linked with musl and libc++: the release
# binary of the s390x tarball and .deb, and the one build whose bytes are
# big-endian. The CPU is Debian s390x's baseline, the z196, and the tests run
# under qemu-s390x on a z196 too: an instruction of a later machine fails them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ADDINTS_DEBIAN_ARCHITECTURE s390x)
set(ADDINTS_ZIG_TARGET s390x-linux-musl)
set(ADDINTS_ZIG_CPU -mcpu=z196)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -cpu z196)
