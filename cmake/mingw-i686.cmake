# Cross toolchain: 32-bit Windows with Debian's mingw-w64 (posix threading model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(_velt_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER ${_velt_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_velt_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_velt_triple}-windres)
set(CMAKE_AR ${_velt_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_velt_triple}-ranlib CACHE FILEPATH "")

# The deps prefix (static libogg/libvorbis) joins the sysroot as a search root.
if(NOT DEFINED VELT_WIN32_DEPS)
  if(DEFINED ENV{VELT_WIN32_DEPS})
    set(VELT_WIN32_DEPS "$ENV{VELT_WIN32_DEPS}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(VELT_WIN32_DEPS "$ENV{XDG_CACHE_HOME}/si_velt/win32-deps")
  else()
    set(VELT_WIN32_DEPS "$ENV{HOME}/.cache/si_velt/win32-deps")
  endif()
endif()
# Processor baseline of everything built for Windows, the DLL and its libogg/libvorbis alike: SSE2
# scalar floating point instead of x87 (the decoder's inner loops are float). Windows passes
# threads and callbacks a stack aligned to 4 bytes only, so functions that keep SSE values on the
# stack realign it themselves. VELT_WIN32_ARCH=i686 builds the old x87 baseline for comparison.
if(NOT DEFINED VELT_WIN32_ARCH)
  if(DEFINED ENV{VELT_WIN32_ARCH} AND NOT "$ENV{VELT_WIN32_ARCH}" STREQUAL "")
    set(VELT_WIN32_ARCH "$ENV{VELT_WIN32_ARCH}")
  else()
    set(VELT_WIN32_ARCH sse2)
  endif()
endif()
if(VELT_WIN32_ARCH STREQUAL "sse2")
  set(_velt_arch_flags "-march=pentium4 -mtune=generic -mfpmath=sse -mincoming-stack-boundary=2")
elseif(VELT_WIN32_ARCH STREQUAL "i686")
  set(_velt_arch_flags "")
else()
  message(FATAL_ERROR "VELT_WIN32_ARCH must be sse2 or i686, not '${VELT_WIN32_ARCH}'")
endif()
set(CMAKE_C_FLAGS_INIT "${_velt_arch_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_velt_arch_flags}")
# Each baseline has its own prefix (bump the version when the flags change), so builds that
# share the cache folder never link libraries made with other flags.
set(VELT_WIN32_DEPS_PREFIX "${VELT_WIN32_DEPS}/${VELT_WIN32_ARCH}-v5/prefix")

set(CMAKE_FIND_ROOT_PATH /usr/${_velt_triple} "${VELT_WIN32_DEPS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Toolchain files are re-read in try_compile projects; keep the prefix the same there.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELT_WIN32_DEPS VELT_WIN32_ARCH)

# Static runtime everywhere, so binaries import only Windows system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

