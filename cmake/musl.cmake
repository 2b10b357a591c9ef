# The program's link against musl as Debian's musl-tools installs it, for
# the machine it runs on only: headers and a static C library under the
# machine's triplet.  The program needs no C++ runtime to go with it.
# Sets FACTORIAL_LIBC to musl when the link is made.
if(CMAKE_CROSSCOMPILING)
	message(STATUS "The program links against glibc: Debian's musl is "
		"for this machine only")
	return()
endif()

find_path(FACTORIAL_MUSL_INCLUDE stdio.h NO_DEFAULT_PATH PATHS
	/usr/include/${CMAKE_SYSTEM_PROCESSOR}-linux-musl
	/usr/lib/musl/include)
find_path(FACTORIAL_MUSL_LIB rcrt1.o NO_DEFAULT_PATH PATHS
	/usr/lib/${CMAKE_SYSTEM_PROCESSOR}-linux-musl
	/usr/lib/musl/lib)
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
	message(STATUS "The program links against glibc: the musl link takes "
		"gcc's start files, and this build uses ${CMAKE_CXX_COMPILER_ID}")
	return()
endif()
if(NOT FACTORIAL_MUSL_INCLUDE OR NOT FACTORIAL_MUSL_LIB)
	message(STATUS "musl not found: the program links against glibc, "
		"whose start-up is slower; apt-get install musl-tools for the "
		"faster build")
	return()
endif()

set(FACTORIAL_LIBC musl)
foreach(file crtbeginS.o crtendS.o libgcc.a)
	execute_process(
		COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${file}
		OUTPUT_VARIABLE gcc_${file}
		OUTPUT_STRIP_TRAILING_WHITESPACE)
endforeach()
set_target_properties(factorial PROPERTIES POSITION_INDEPENDENT_CODE ON)
# musl's headers, which need none of the compiler's, in place of glibc's,
# and none of the C++ library's, which the program does not use.
target_compile_options(factorial PRIVATE -nostdinc)
target_include_directories(factorial SYSTEM PRIVATE ${FACTORIAL_MUSL_INCLUDE})
# Static and position-independent, as the top level's static link is, with
# musl's start files named; without the default libraries anything that
# needs the C++ runtime fails to link instead of pulling it in.
target_link_options(factorial PRIVATE -static-pie -nostdlib
	${FACTORIAL_MUSL_LIB}/rcrt1.o ${FACTORIAL_MUSL_LIB}/crti.o
	${gcc_crtbeginS.o})
target_link_libraries(factorial PRIVATE -L${FACTORIAL_MUSL_LIB}
	-lc ${gcc_libgcc.a} ${gcc_crtendS.o} ${FACTORIAL_MUSL_LIB}/crtn.o)
