# The program's link against musl as Debian installs it, musl-tools for
# this machine or musl-dev:ARCH for another beside it: headers and a
# static C library in directories named by the target's multiarch
# triplet.  That is the compiler's own with -gnu made -musl and abi64
# dropped, so arm-linux-gnueabihf is arm-linux-musleabihf and
# mips64el-linux-gnuabi64 is mips64el-linux-musl.  The program needs no
# C++ runtime to go with it.
# Sets FACTORIAL_LIBC to musl when the link is made, libc_compile_options,
# and for either static link, position-independent or not, what goes
# before the program's objects (libc_static_pie_start, libc_static_start)
# and what after them (libc_static_pie_end, libc_static_end).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
	message(STATUS "The program links against glibc: the musl link takes "
		"gcc's start files, and this build uses ${CMAKE_CXX_COMPILER_ID}")
	return()
endif()

separate_arguments(flags NATIVE_COMMAND "${CMAKE_CXX_FLAGS}")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -print-multiarch
	OUTPUT_VARIABLE musl_triplet OUTPUT_STRIP_TRAILING_WHITESPACE
	ERROR_QUIET)
string(REPLACE "-gnu" "-musl" musl_triplet "${musl_triplet}")
string(REPLACE "abi64" "" musl_triplet "${musl_triplet}")
if(CMAKE_CROSSCOMPILING)
	string(CONCAT install_hint "where Debian has musl-dev for "
		"${cross_deb_arch}, dpkg --add-architecture ${cross_deb_arch}, "
		"apt-get update and apt-get install musl-dev:${cross_deb_arch} "
		"give the link that a release on such a machine has")
else()
	set(install_hint "apt-get install musl-tools for the faster build")
endif()
set(include_paths "")
set(lib_paths "")
if(musl_triplet)
	list(APPEND include_paths /usr/include/${musl_triplet})
	list(APPEND lib_paths /usr/lib/${musl_triplet})
endif()
# Where musl is installed on its own, outside a distribution's directories,
# it is this machine's.
if(NOT CMAKE_CROSSCOMPILING)
	list(APPEND include_paths /usr/lib/musl/include)
	list(APPEND lib_paths /usr/lib/musl/lib)
endif()

# A cross toolchain's root would move these paths under its own tree.
find_path(FACTORIAL_MUSL_INCLUDE stdio.h PATHS ${include_paths}
	NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_path(FACTORIAL_MUSL_LIB crt1.o PATHS ${lib_paths}
	NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT FACTORIAL_MUSL_INCLUDE OR NOT FACTORIAL_MUSL_LIB)
	list(JOIN include_paths ", " where)
	message(STATUS "musl not found in ${where}: the program links against "
		"glibc, whose start-up is slower; ${install_hint}")
	return()
endif()

set(FACTORIAL_LIBC musl)
message(STATUS "The program links against musl in ${FACTORIAL_MUSL_LIB}")
foreach(file crtbeginS.o crtendS.o crtbeginT.o crtend.o libgcc.a)
	execute_process(
		COMMAND ${CMAKE_CXX_COMPILER} ${flags} -print-file-name=${file}
		OUTPUT_VARIABLE gcc_${file}
		OUTPUT_STRIP_TRAILING_WHITESPACE)
endforeach()
# musl's headers, which need none of the compiler's, in place of glibc's,
# and none of the C++ library's, which the program does not use.
set(libc_compile_options -nostdinc -isystem ${FACTORIAL_MUSL_INCLUDE})
target_compile_options(factorial_release INTERFACE -nostdinc)
target_include_directories(factorial_release SYSTEM INTERFACE
	${FACTORIAL_MUSL_INCLUDE})
# Static, position-independent or not, with musl's start files named;
# without the default libraries anything that needs the C++ runtime fails
# to link instead of pulling it in.
set(lib ${FACTORIAL_MUSL_LIB})
set(libc_static_pie_start -static-pie -nostdlib ${lib}/rcrt1.o ${lib}/crti.o
	${gcc_crtbeginS.o})
set(libc_static_pie_end -L${lib} -lc ${gcc_libgcc.a} ${gcc_crtendS.o}
	${lib}/crtn.o)
set(libc_static_start -static -nostdlib ${lib}/crt1.o ${lib}/crti.o
	${gcc_crtbeginT.o})
set(libc_static_end -L${lib} -lc ${gcc_libgcc.a} ${gcc_crtend.o}
	${lib}/crtn.o)
