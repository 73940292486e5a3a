# 64-bit ARM Linux, statically linked with musl and libc++: the release
# binary of the aarch64 tarball and the arm64 .deb. The tests run under
# qemu-aarch64 on a Cortex-A53, an ARMv8.0 core as plain as the baseline
# that the build targets.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ADDINTS_DEBIAN_ARCHITECTURE arm64)
set(ADDINTS_ZIG_TARGET aarch64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -cpu cortex-a53)
