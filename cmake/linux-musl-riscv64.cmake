# 64-bit RISC-V Linux, statically linked with musl and libc++: the release
# binary of the riscv64 tarball and .deb. The CPU is Debian riscv64's
# baseline, RV64GC, and the tests run under qemu-riscv64 on a SiFive U54, an
# RV64GC core with no bit-manipulation or vector extension: an instruction of
# either fails them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(ADDINTS_DEBIAN_ARCHITECTURE riscv64)
set(ADDINTS_ZIG_TARGET riscv64-linux-musl)
set(ADDINTS_ZIG_CPU -mcpu=baseline_rv64)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-riscv64 -cpu sifive-u54)
