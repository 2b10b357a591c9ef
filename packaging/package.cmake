# What `cmake --install` puts where, and the Debian package CPack makes of it.
include(GNUInstallDirs)

# Whoever distributes the package is its maintainer and puts their own name
# and address here.  The default names the developers at a domain reserved
# never to exist, so that no mail goes to a stranger by mistake.
set(FACTORIAL_MAINTAINER
	"The factorial developers <maintainer@factorial.invalid>"
	CACHE STRING "Maintainer of the Debian package: Name <address>")

# The changelog names each version; its newest entry must be the one that
# project() declares, the only place the version is set.
set(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
	message(FATAL_ERROR "packaging/changelog starts with \"${newest}\"; "
		"its newest entry must be for version ${PROJECT_VERSION}")
endif()

# Debian installs manual pages and changelogs compressed, without the name
# and time stamp of the file in the header, so that rebuilds are identical.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
configure_file(man/factorial.1.in factorial.1 @ONLY)
set(manual_page ${PROJECT_BINARY_DIR}/factorial.1)
set(doc_files ${manual_page}.gz ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${manual_page}.gz
	COMMAND ${GZIP_EXECUTABLE} -9n -c ${manual_page} > ${manual_page}.gz
	DEPENDS ${manual_page}
	VERBATIM)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
	COMMAND ${GZIP_EXECUTABLE} -9n -c ${changelog} > ${PROJECT_BINARY_DIR}/changelog.gz
	DEPENDS ${changelog}
	VERBATIM)
add_custom_target(compressed_docs ALL DEPENDS ${doc_files})

# Every file below is in the component factorial, which CPack installs by
# name (CPACK_INSTALL_CMAKE_PROJECTS below).  CPack then lists the package's
# files in install_manifest_factorial.txt, and install_manifest.txt, which
# the README's uninstall line reads, keeps naming the files that the last
# `cmake --install` wrote into its prefix.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME factorial)
install(TARGETS factorial RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install also drops the compilers' version strings, as Debian's
# own packages do; nothing reads them at run time.
if(CMAKE_STRIP)
	install(CODE "
		if(CMAKE_INSTALL_DO_STRIP)
			execute_process(COMMAND \"${CMAKE_STRIP}\"
				--remove-section=.comment --remove-section=.note
				\"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/factorial\"
				COMMAND_ERROR_IS_FATAL ANY)
		endif()")
endif()
install(FILES ${manual_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${PROJECT_BINARY_DIR}/changelog.gz
	DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The tag that a static binary raises depends on how it was linked.
if(FACTORIAL_STATIC_PIE)
	set(FACTORIAL_STATIC_OVERRIDE "\
# It is a static position-independent executable, which lintian takes for a
# shared library without the libraries it needs.
factorial: shared-library-lacks-prerequisites [usr/bin/factorial]")
else()
	set(FACTORIAL_STATIC_OVERRIDE
		"factorial: statically-linked-binary [usr/bin/factorial]")
endif()
unset(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME)
# The override is for lintian, which reads only the package: it is in a
# component of its own that a plain `cmake --install` leaves out, so that a
# user's prefix gets no file that means nothing there.
if(FACTORIAL_STATIC)
	configure_file(packaging/lintian-overrides.in lintian-overrides @ONLY)
	install(FILES ${PROJECT_BINARY_DIR}/lintian-overrides
		DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
		RENAME factorial
		COMPONENT package EXCLUDE_FROM_ALL)
endif()

# A cross build is packaged for its target, by the name that its toolchain
# file gives Debian's architecture; a native build is for this machine,
# whatever dpkg calls it.
if(CMAKE_CROSSCOMPILING)
	set(FACTORIAL_DEB_ARCH ${cross_deb_arch})
endif()

# A static binary carries the C library inside it, so the package names the
# source and version of that library in Built-Using: the development package
# whose static library the program links, the cross one for a cross build.
# Outside Debian, where there is no dpkg-query, the field is left out.
if(FACTORIAL_LIBC STREQUAL "musl")
	set(FACTORIAL_LIBC_PACKAGE musl-dev)
elseif(FACTORIAL_DEB_ARCH)
	set(FACTORIAL_LIBC_PACKAGE libc6-dev-${FACTORIAL_DEB_ARCH}-cross)
else()
	set(FACTORIAL_LIBC_PACKAGE libc6-dev)
endif()
set(CPACK_FACTORIAL_BUILT_USING "")
find_program(DPKG_QUERY_EXECUTABLE dpkg-query)
mark_as_advanced(DPKG_QUERY_EXECUTABLE GZIP_EXECUTABLE)
if(FACTORIAL_STATIC AND DPKG_QUERY_EXECUTABLE)
	execute_process(
		COMMAND ${DPKG_QUERY_EXECUTABLE} --show
			"--showformat=\${source:Package} (= \${source:Version})\\n"
			${FACTORIAL_LIBC_PACKAGE}
		OUTPUT_VARIABLE built_using
		RESULT_VARIABLE status
		ERROR_QUIET)
	# Each architecture of a multiarch library has the same version.
	string(REGEX MATCH "^[^\n]+" built_using "${built_using}")
	if(status EQUAL 0 AND built_using)
		set(CPACK_FACTORIAL_BUILT_USING "${built_using}")
	else()
		message(STATUS "${FACTORIAL_LIBC_PACKAGE} is not installed as a "
			"Debian package: the .deb names no Built-Using")
	endif()
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The factorial developers")
set(CPACK_PACKAGE_CONTACT "${FACTORIAL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
Reads one decimal integer from standard input and prints its factorial,
computed in signed 32-bit two's-complement arithmetic, on a line of its own.
Products that do not fit wrap modulo 2^32; deep inputs recurse on a stack
of their own, as deep as the machine's memory allows.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Only a dynamic binary has libraries to depend on; dpkg-shlibdeps finds
# none in a static one.
if(FACTORIAL_STATIC)
	set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
	set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(FACTORIAL_DEB_ARCH)
	set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${FACTORIAL_DEB_ARCH})
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS
	"${PROJECT_BINARY_DIR};${PROJECT_NAME};factorial;/"
	"${PROJECT_BINARY_DIR};${PROJECT_NAME};package;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/built_using.cmake)
include(CPack)
