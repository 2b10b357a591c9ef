# Whether a static link that is position-independent too gives a program
# that asks for no dynamic loader.  For some targets (armhf, armel and
# mips64el) gcc's -static-pie still names one, and some C libraries have
# no start file for it (Debian's glibc for most targets but x86 and
# arm64).  A small program is linked as the program is, with
# libc_compile_options, libc_static_pie_start and libc_static_pie_end, and
# its headers read.  Sets FACTORIAL_STATIC_PIE.
set(FACTORIAL_STATIC_PIE OFF)
set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/static_pie_probe)
file(REMOVE ${probe})
# try_compile() keeps its result in the cache, which a reconfigure with
# other flags must not reuse.
unset(FACTORIAL_STATIC_PIE_LINKS CACHE)
try_compile(FACTORIAL_STATIC_PIE_LINKS
	SOURCE_FROM_CONTENT static_pie_probe.cpp "int main() { return 0; }\n"
	COMPILE_DEFINITIONS -fPIE ${libc_compile_options}
	LINK_OPTIONS ${libc_static_pie_start}
	LINK_LIBRARIES ${libc_static_pie_end}
	COPY_FILE ${probe})
if(NOT FACTORIAL_STATIC_PIE_LINKS)
	set(why "-static-pie does not link")
elseif(NOT CMAKE_READELF)
	set(why "there is no readelf to read what -static-pie makes")
else()
	execute_process(COMMAND ${CMAKE_READELF} -h -l ${probe}
		OUTPUT_VARIABLE headers RESULT_VARIABLE status ERROR_QUIET)
	if(NOT status EQUAL 0)
		set(why "${CMAKE_READELF} cannot read what -static-pie makes")
	elseif(headers MATCHES "INTERP")
		set(why "-static-pie makes a program that asks for a dynamic loader")
	elseif(NOT headers MATCHES "Type: +DYN")
		string(CONCAT why "-static-pie makes a program that is not "
			"position-independent")
	else()
		set(FACTORIAL_STATIC_PIE ON)
	endif()
endif()
if(FACTORIAL_STATIC_PIE)
	message(STATUS "The program is linked statically and "
		"position-independent (static PIE)")
else()
	message(STATUS "The program is linked statically, not "
		"position-independent: for ${FACTORIAL_LIBC} here, ${why}")
endif()
