# The flags of addints, chosen here where the compiler, the platform and the
# linker are known. The presets only say which sets a build wants. The user's
# CXXFLAGS and LDFLAGS, which CMake keeps in CMAKE_CXX_FLAGS and
# CMAKE_EXE_LINKER_FLAGS, come on top: no preset sets those two.

option(ADDINTS_WARNINGS "Warn about anything dubious" OFF)
option(ADDINTS_SHIPPED_FLAGS
       "Build as shipped: hardening that costs nothing at run time, unused sections dropped, symbols stripped, no build path in the output"
       OFF)
# A static executable starts without loading or relocating shared libraries,
# and on Windows it needs no runtime DLLs beside it.
option(ADDINTS_STATIC_RUNTIME "Link the C and C++ runtimes into addints" ON)
# A run of the static program costs mostly page faults, one for each 64 KiB
# window of code that it enters and each page of data that it writes. This
# linker script (tools/startup-layout) gathers what one run touches; it is
# made for one build, the x86-64 release, whose preset names it.
set(ADDINTS_STARTUP_LAYOUT "" CACHE FILEPATH "Linker script that gathers what one run touches")

set(elf $<STREQUAL:${CMAKE_EXECUTABLE_FORMAT},ELF>)

if(ADDINTS_WARNINGS)
  if(MSVC)
    target_compile_options(addints PRIVATE /W4 /permissive-)
  else()
    target_compile_options(addints PRIVATE
      -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast
      -Wcast-qual -Wformat=2 -Wnull-dereference
      $<$<CXX_COMPILER_ID:GNU>:-Wuseless-cast>)
  endif()
endif()

if(ADDINTS_SHIPPED_FLAGS)
  if(MSVC)
    # Function- and data-level sections, which the linker's default /OPT:REF
    # drops when unused; the stack protector (/GS) is on by default.
    target_compile_options(addints PRIVATE /Gy /Gw)
  else()
    target_compile_options(addints PRIVATE
      -fstack-protector-strong -ffunction-sections -fdata-sections
      -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
    # A level that the user's flags choose stands. Otherwise 2, undefined
    # first, since some compilers define a level of their own (Ubuntu's GCC).
    if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
      target_compile_options(addints PRIVATE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
    endif()
    target_link_options(addints PRIVATE
      # The driver links the stack protector's runtime (MinGW's libssp) only
      # when the flag is on the link line as well.
      -fstack-protector-strong
      $<IF:$<PLATFORM_ID:Darwin>,LINKER:-dead_strip,LINKER:--gc-sections>
      # No symbol table, so that the packages ship the very file that the tests
      # ran. Not on macOS, whose linker calls -s obsolete.
      $<$<NOT:$<PLATFORM_ID:Darwin>>:-s>
      # Full RELRO is an ELF feature.
      $<${elf}:LINKER:-z,relro,-z,now>
      # No link time in the PE header, so that every build gives the same
      # bytes. GNU ld needs telling; lld writes a hash of the output there.
      $<$<AND:$<BOOL:${MINGW}>,$<CXX_COMPILER_ID:GNU>>:LINKER:--no-insert-timestamp>)
  endif()
endif()

if(ADDINTS_STATIC_RUNTIME)
  if(MSVC)
    set_target_properties(addints PROPERTIES
      MSVC_RUNTIME_LIBRARY MultiThreaded$<$<CONFIG:Debug>:Debug>)
  elseif(NOT APPLE)
    # macOS has no static C runtime.
    target_link_options(addints PRIVATE -static)
  endif()
endif()

if(ADDINTS_STARTUP_LAYOUT)
  target_link_options(addints PRIVATE LINKER:-T,${ADDINTS_STARTUP_LAYOUT})
  set_property(TARGET addints APPEND PROPERTY LINK_DEPENDS ${ADDINTS_STARTUP_LAYOUT})
  # The linker says nothing of a pattern that matches nothing, as after a
  # toolchain bump: the link is checked against its own map.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set_property(TARGET addints PROPERTY CXX_LINKER_LAUNCHER
               ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_startup_layout.py
               ${ADDINTS_STARTUP_LAYOUT} --)
endif()
