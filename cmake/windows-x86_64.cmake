# 64-bit x86 Windows, statically linked with zig's mingw-w64 (on the
# Universal C Runtime) and libc++: the release program of the x64 zip. Tests
# run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ADDINTS_ZIG_TARGET x86_64-windows-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/wine.cmake)
