# 32-bit x86 Windows, the home platform, built with the GNU toolchain that
# MSYS2 users build with from source: Debian's MinGW-w64 GCC. The win32 thread
# model needs no winpthread DLL. Tested, not shipped: the release's Windows
# programs come from the pinned zig (zig.cmake, target windows-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
include(${CMAKE_CURRENT_LIST_DIR}/wine.cmake)
