# A static program built by Zig's C++ toolchain, with musl or mingw-w64 and
# libc++; include this after setting ADDINTS_ZIG_TARGET (and ADDINTS_ZIG_CPU,
# where zig's default CPU for that target will not do). zig carries the
# sources of these libraries and builds them for the target on first use, so
# the program owes nothing to the build machine's C library or compiler. The
# version is pinned in tools/zig-requirements.txt; tools/need-zig installs it
# into the user's cache, where this file looks for it too.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../tools/zig-requirements.txt pin REGEX "^ziglang==")
string(REGEX REPLACE "^ziglang==([^ ]+).*" "\\1" ADDINTS_ZIG_VERSION "${pin}")

if(NOT ADDINTS_ZIG)
  # A zig of the pinned version on PATH serves as well as tools/need-zig's.
  find_program(zig_on_path zig NO_CACHE)
  if(DEFINED ENV{XDG_CACHE_HOME})
    set(user_cache $ENV{XDG_CACHE_HOME})
  else()
    set(user_cache $ENV{HOME}/.cache)
  endif()
  foreach(candidate ${zig_on_path} ${user_cache}/addints/zig-${ADDINTS_ZIG_VERSION}/bin/zig)
    execute_process(COMMAND ${candidate} version OUTPUT_VARIABLE version
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed AND version STREQUAL ADDINTS_ZIG_VERSION)
      get_filename_component(ADDINTS_ZIG ${candidate} ABSOLUTE)
      break()
    endif()
  endforeach()
  if(NOT ADDINTS_ZIG)
    message(FATAL_ERROR "zig ${ADDINTS_ZIG_VERSION} not found: run tools/need-zig")
  endif()
  set(ADDINTS_ZIG ${ADDINTS_ZIG} CACHE FILEPATH "The pinned zig")
endif()
# CMake's checks read this file again in projects of their own: hand them the
# zig found here rather than have each look for it anew.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ADDINTS_ZIG)

set(CMAKE_CXX_COMPILER ${ADDINTS_ZIG} c++ ${ADDINTS_ZIG_CPU})
# CMake then identifies the compiler from an object, and its other checks
# compile a library, rather than link a program: every link with other
# options than the build's has zig build musl and libc++ once more, for
# minutes.
set(CMAKE_CXX_COMPILER_TARGET ${ADDINTS_ZIG_TARGET})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# zig's archiver, and for Windows its way of linking: zig-rules.cmake.
set(CMAKE_USER_MAKE_RULES_OVERRIDE_CXX ${CMAKE_CURRENT_LIST_DIR}/zig-rules.cmake)
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  # zig's own resource compiler, which takes rc.exe's options; zig links the
  # .res it writes as it is.
  set(CMAKE_RC_COMPILER ${ADDINTS_ZIG})
  set(CMAKE_RC_COMPILE_OBJECT "<CMAKE_RC_COMPILER> rc <DEFINES> <INCLUDES> <FLAGS> /fo <OBJECT> -- <SOURCE>")
endif()
