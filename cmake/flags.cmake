# The flags of addints, chosen here where the compiler, the platform and the
# linker are known. The presets only say which sets a build wants. The user's
# CXXFLAGS and LDFLAGS, which CMake keeps in CMAKE_CXX_FLAGS and
# CMAKE_EXE_LINKER_FLAGS, come on top: no preset sets those two.

option(ADDINTS_WARNINGS "Warn about anything dubious" OFF)
option(ADDINTS_SHIPPED_FLAGS
       "Build as shipped: hardening that costs nothing at run time, unused sections dropped, no build path in the output"
       OFF)
# A static executable starts without loading or relocating shared libraries,
# and on Windows it needs no runtime DLLs beside it.
option(ADDINTS_STATIC_RUNTIME "Link the C and C++ runtimes into addints" ON)
# A run of the static program costs mostly page faults, one for each 64 KiB
# window of code it enters and each page of data it writes. Given the input
# sections that a run touches (tools/startup-order), lld lays them out
# together, which brings the faults down to an empty program's. Without lld
# the program is the same, only slower to start.
set(ADDINTS_STARTUP_ORDER "" CACHE FILEPATH "Sections that one run touches, for lld to lay out together")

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
      -fstack-protector-strong -D_FORTIFY_SOURCE=2 -ffunction-sections -fdata-sections
      -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
    target_link_options(addints PRIVATE
      # The driver links the stack protector's runtime (MinGW's libssp) only
      # when the flag is on the link line as well.
      -fstack-protector-strong
      $<IF:$<PLATFORM_ID:Darwin>,LINKER:-dead_strip,LINKER:--gc-sections>
      # Full RELRO is an ELF feature.
      $<${elf}:LINKER:-z,relro,-z,now>
      # No link time in the PE header, so that every build gives the same bytes.
      $<$<BOOL:${MINGW}>:LINKER:--no-insert-timestamp>)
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

# lld's ordering file names ELF symbols; PE and Mach-O linkers take other forms.
if(ADDINTS_STARTUP_ORDER AND CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" AND NOT MSVC)
  find_program(ADDINTS_LLD ld.lld)
  if(ADDINTS_LLD)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # gcc looks for ld.lld on its own program path only, which for a cross
      # compiler holds just the target's binutils: -B adds a folder with lld.
      set(lld_folder ${PROJECT_BINARY_DIR}/lld)
      file(MAKE_DIRECTORY ${lld_folder})
      file(CREATE_LINK ${ADDINTS_LLD} ${lld_folder}/ld.lld SYMBOLIC)
      target_link_options(addints PRIVATE -B${lld_folder}/)
    endif()
    # The map tells tools/startup-order which input section holds what, by
    # the names that the ordering file takes.
    target_link_options(addints PRIVATE -fuse-ld=lld
                        LINKER:--symbol-ordering-file=${ADDINTS_STARTUP_ORDER}
                        LINKER:--no-warn-symbol-ordering
                        LINKER:-Map=${PROJECT_BINARY_DIR}/addints.map LINKER:--no-demangle)
    set_property(TARGET addints APPEND PROPERTY LINK_DEPENDS ${ADDINTS_STARTUP_ORDER})
  else()
    message(STATUS "ld.lld not found: addints is linked without its start-up layout")
  endif()
endif()
