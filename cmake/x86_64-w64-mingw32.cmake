# Cross build for 64-bit Windows with Debian's g++-mingw-w64-x86-64-posix, run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries, headers and packages come from the target's tree only.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable, tests included, is linked statically, so that wine, and
# a Windows machine, need no DLL of the compiler's runtime beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Wine runs every test in a prefix of the build tree's own, which
# tests/CMakeLists.txt makes at configure time.  The emulator names it and
# silences wine's debug channels itself, so that a run with an emptied
# environment still finds it.
set(FACTORIAL_WINE /usr/lib/wine/wine64)
set(FACTORIAL_WINESERVER /usr/lib/wine/wineserver)
set(FACTORIAL_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
	set(CMAKE_CROSSCOMPILING_EMULATOR env
		WINEPREFIX=${FACTORIAL_WINEPREFIX} WINEDEBUG=-all
		${FACTORIAL_WINE})
endif()
