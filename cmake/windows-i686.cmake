# 32-bit x86 Windows, the home platform. Nothing here runs 32-bit Windows
# code, not even wine64, so this build is compiled and inspected only.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/windows.cmake)
