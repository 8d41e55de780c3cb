# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the "-posix" thread model, which
# provides std::thread and std::mutex), and runs the built programs through Wine.
#
# CORVANE_WINDOWS_PREFIX names the folder holding the static third-party libraries that
# scripts/build-windows-deps.sh builds; it is searched next to MinGW's own root.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

# Passed on to try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVANE_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
if(CORVANE_WINDOWS_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH ${CORVANE_WINDOWS_PREFIX})
    # pkg-config must see only the Windows libraries, never the build machine's.
    set(ENV{PKG_CONFIG_LIBDIR} ${CORVANE_WINDOWS_PREFIX}/lib/pkgconfig)
    set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The compiler's runtime (libgcc, libstdc++, winpthread) is linked in, so the programs need
# no MinGW DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")

find_program(CORVANE_WINE NAMES wine64 wine)
if(CORVANE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVANE_WINE})
endif()
