# 32-bit x86 Windows, the home platform; tests run under 32-bit wine, whose
# own i386 code the kernel hands to qemu-i386 (tools/i386-emulation).
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/windows.cmake)
