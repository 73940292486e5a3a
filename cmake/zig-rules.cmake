# Read after CMake's own rules for the platform (zig.cmake names this file as
# CMAKE_USER_MAKE_RULES_OVERRIDE_CXX), which would otherwise win.

# zig's own archiver, so that nothing is taken from the machine's binutils:
# a machine without them fails CMake's checks, and one with them lends its
# own version to the build.
set(CMAKE_CXX_ARCHIVE_CREATE "${ADDINTS_ZIG} ar qc <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "${ADDINTS_ZIG} ar q <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_FINISH "${ADDINTS_ZIG} ranlib <TARGET>")

if(WIN32)
  # CMake's rules for a GNU-style toolchain link a program's objects from an
  # archive, and zig cannot link the resource compiler's .res from there:
  # link the objects as they are.
  set(CMAKE_CXX_LINK_EXECUTABLE
      "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
endif()
