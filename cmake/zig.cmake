# The toolchain of every release build: a static program built by Zig's C++
# toolchain, with musl or mingw-w64 and libc++, for the target of
# cmake/targets.json that ADDINTS_TARGET names (its preset sets it). zig
# carries the sources of these libraries and builds them for the target on
# first use, so the program owes nothing to the build machine's C library or
# compiler. The version is pinned in tools/zig-requirements.txt;
# tools/need-zig installs it into the user's cache, where this file looks for
# it too.
if(NOT ADDINTS_TARGET)
  message(FATAL_ERROR "zig.cmake builds the target of cmake/targets.json that ADDINTS_TARGET names")
endif()
file(READ ${CMAKE_CURRENT_LIST_DIR}/targets.json targets)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/targets.json ${CMAKE_CURRENT_LIST_DIR}/../tools/zig-requirements.txt)
string(JSON count LENGTH "${targets}" targets)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON release_target GET "${targets}" targets ${index})
  string(JSON preset GET "${release_target}" preset)
  if(preset STREQUAL ADDINTS_TARGET)
    break()
  endif()
  unset(release_target)
endforeach()
if(NOT DEFINED release_target)
  message(FATAL_ERROR "${ADDINTS_TARGET} is not a target of cmake/targets.json")
endif()

# A field of the target, empty where it is null.
macro(target_field variable field)
  string(JSON type TYPE "${release_target}" ${field})
  if(type STREQUAL "NULL")
    set(${variable} "")
  else()
    string(JSON ${variable} GET "${release_target}" ${field})
  endif()
endmacro()

# Named even where the host is of the same kind, so that nothing of the host
# decides a package's name.
target_field(CMAKE_SYSTEM_NAME system)
target_field(CMAKE_SYSTEM_PROCESSOR processor)
target_field(ADDINTS_PACKAGE_PLATFORM package)
target_field(ADDINTS_DEBIAN_ARCHITECTURE debian)
target_field(ADDINTS_RPM_ARCHITECTURE rpm)
target_field(ADDINTS_ARCH_LINUX_ARCHITECTURE arch_linux)
target_field(ADDINTS_ZIG_TARGET zig_target)
target_field(zig_cpu zig_cpu)
if(zig_cpu)
  set(ADDINTS_ZIG_CPU -mcpu=${zig_cpu})
endif()

file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../tools/zig-requirements.txt pin REGEX "^ziglang==")
string(REGEX REPLACE "^ziglang==([^ ]+).*" "\\1" ADDINTS_ZIG_VERSION "${pin}")

# The zig named by the cache is asked its version at every configure, so that
# a new pin never builds with the old zig.
function(zig_version_of candidate result)
  execute_process(COMMAND ${candidate} version OUTPUT_VARIABLE version
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    set(version "")
  endif()
  set(${result} "${version}" PARENT_SCOPE)
endfunction()
if(ADDINTS_ZIG)
  zig_version_of(${ADDINTS_ZIG} cached_version)
  if(NOT cached_version STREQUAL ADDINTS_ZIG_VERSION)
    message(STATUS "The cached zig, ${ADDINTS_ZIG}, is not the pinned ${ADDINTS_ZIG_VERSION}: looking again")
    unset(ADDINTS_ZIG CACHE)
    unset(ADDINTS_ZIG)
  endif()
endif()
if(NOT ADDINTS_ZIG)
  # A zig of the pinned version on PATH serves as well as tools/need-zig's,
  # which lives in the environment named after the pins' hash.
  find_program(zig_on_path zig NO_CACHE)
  # Where tools/need-venv keeps it, as it names the folder (none on a host
  # that the pins do not serve).
  get_filename_component(tools ${CMAKE_CURRENT_LIST_DIR}/../tools ABSOLUTE)
  execute_process(COMMAND ${tools}/need-venv --where ${tools}/zig-requirements.txt
                  OUTPUT_VARIABLE venv OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE unserved)
  if(NOT unserved)
    set(venv_zig ${venv}/bin/zig)
  endif()
  foreach(candidate ${zig_on_path} ${venv_zig})
    zig_version_of(${candidate} version)
    if(version STREQUAL ADDINTS_ZIG_VERSION)
      get_filename_component(ADDINTS_ZIG ${candidate} ABSOLUTE)
      break()
    endif()
  endforeach()
  if(NOT ADDINTS_ZIG)
    message(FATAL_ERROR "zig ${ADDINTS_ZIG_VERSION} not found: run tools/need-zig")
  endif()
  set(ADDINTS_ZIG ${ADDINTS_ZIG} CACHE FILEPATH "The pinned zig" FORCE)
endif()
# CMake's checks read this file again in projects of their own: hand them the
# target and the zig found here rather than have each look for it anew.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ADDINTS_TARGET ADDINTS_ZIG)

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
  include(${CMAKE_CURRENT_LIST_DIR}/wine.cmake)
elseif(NOT (CMAKE_HOST_SYSTEM_NAME STREQUAL CMAKE_SYSTEM_NAME
            AND CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL CMAKE_SYSTEM_PROCESSOR))
  string(JSON count LENGTH "${release_target}" emulator)
  math(EXPR last "${count} - 1")
  set(CMAKE_CROSSCOMPILING_EMULATOR "")
  foreach(index RANGE ${last})
    string(JSON word GET "${release_target}" emulator ${index})
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR ${word})
  endforeach()
endif()
