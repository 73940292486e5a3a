# Read after CMake's rules for Windows (CMAKE_USER_MAKE_RULES_OVERRIDE_CXX).
# They link a GNU-style toolchain's objects from an archive, made with the
# build machine's ar, and zig cannot link the resource compiler's .res from
# there: link the objects as they are.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
