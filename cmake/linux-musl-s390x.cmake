# 64-bit IBM Z Linux, statically linked with musl and libc++: the release
# binary of the s390x tarball and .deb, and the one build whose bytes are
# big-endian. The CPU is Debian s390x's baseline, the z196, and the tests run
# under qemu-s390x on a z196 too: an instruction of a later machine, such as
# the z13's vector facility, fails them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ADDINTS_DEBIAN_ARCHITECTURE s390x)
set(ADDINTS_ZIG_TARGET s390x-linux-musl)
set(ADDINTS_ZIG_CPU -mcpu=z196)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
# qemu's own z196 model asks for facilities that its emulation lacks and that
# no compiler emits (decimal and hexadecimal floating point, the crypto
# instructions, a few of the operating system's): the z196 less those.
set(not_emulated klmd-sha-1 kimd-sha-1 km-tdea-192 km-tdea-128 km-dea kmc-tdea-192 kmc-tdea-128
    kmc-dea kmac-tdea-192 kmac-tdea-128 kmac-dea dateh2 cmpsceh pfpo dfphp dfp emon parseh hfpue
    hfpm nonqks csske asnlxr tods)
list(TRANSFORM not_emulated APPEND =off)
list(JOIN not_emulated , not_emulated)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -cpu z196-base,${not_emulated})
