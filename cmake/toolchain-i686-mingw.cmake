# Cross build for 32-bit Windows with the MinGW-w64 posix-thread toolchain.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

# The dependency prefix must be a find root: with CMAKE_PREFIX_PATH alone the
# package configs (GTest, jansson, liblzma) are not found.
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
if(YX_DEPS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${YX_DEPS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static: the executables import Windows system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
