# The toolchain of every release build: a static program built by Zig's C++
# toolchain, with musl or mingw-w64 and libc++, for the target of
# cmake/targets.json whose preset configures it: tools/targets writes each
# target's ADDINTS_* fields into its preset. zig carries the sources of these
# libraries and builds them for the target on first use, so the program owes
# nothing to the build machine's C library or compiler.
if(NOT ADDINTS_ZIG_TARGET)
  message(FATAL_ERROR "zig.cmake builds a target of cmake/targets.json: configure with that target's preset")
endif()
# Named even where the host is of the same kind, so that nothing of the host
# decides a package's name.
set(CMAKE_SYSTEM_NAME ${ADDINTS_SYSTEM})
set(CMAKE_SYSTEM_PROCESSOR ${ADDINTS_PROCESSOR})
if(ADDINTS_ZIG_CPU)
  set(zig_cpu -mcpu=${ADDINTS_ZIG_CPU})
endif()

# The pinned zig (tools/zig-requirements.txt), which tools/need-zig names,
# installing it into the user's cache first where it is missing: asked at
# every configure, so that a new pin never builds with the old zig.
# CMake's checks read this file again in projects of their own: they are
# handed the target and the zig found here rather than look for it anew.
if(NOT CMAKE_IN_TRY_COMPILE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_CURRENT_LIST_DIR}/../tools/zig-requirements.txt)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tools/need-zig
                  OUTPUT_VARIABLE zig OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(ADDINTS_ZIG ${zig} CACHE FILEPATH "The pinned zig" FORCE)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
     ADDINTS_ZIG ADDINTS_SYSTEM ADDINTS_PROCESSOR ADDINTS_ZIG_TARGET ADDINTS_ZIG_CPU ADDINTS_ZIG_FLAGS
     ADDINTS_EMULATOR)

# A target's own flags (its zig_flags), on every compile and link of it.
set(CMAKE_CXX_COMPILER ${ADDINTS_ZIG} c++ ${zig_cpu} ${ADDINTS_ZIG_FLAGS})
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
  include(${CMAKE_CURRENT_LIST_DIR}/wine.cmake)
elseif(NOT (CMAKE_HOST_SYSTEM_NAME STREQUAL CMAKE_SYSTEM_NAME
            AND CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL CMAKE_SYSTEM_PROCESSOR))
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ADDINTS_EMULATOR})
endif()
