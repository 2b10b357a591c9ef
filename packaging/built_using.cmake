# Run by CPack after it made the .deb: adds the Built-Using field, which
# CPack's Debian generator has no variable for.
if(NOT CPACK_FACTORIAL_BUILT_USING)
	return()
endif()
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
	if(NOT deb MATCHES "\\.deb$")
		continue()
	endif()
	set(tree ${deb}.tree)
	file(REMOVE_RECURSE ${tree})
	execute_process(COMMAND ${DPKG_DEB} --raw-extract ${deb} ${tree}
		COMMAND_ERROR_IS_FATAL ANY)
	file(READ ${tree}/DEBIAN/control control)
	string(REPLACE "\nDescription:"
		"\nBuilt-Using: ${CPACK_FACTORIAL_BUILT_USING}\nDescription:"
		control "${control}")
	file(WRITE ${tree}/DEBIAN/control "${control}")
	# dpkg-deb refuses a control directory that a strict umask left private.
	file(CHMOD ${tree}/DEBIAN DIRECTORY_PERMISSIONS
		OWNER_READ OWNER_WRITE OWNER_EXECUTE
		GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
	execute_process(
		COMMAND ${DPKG_DEB} --root-owner-group --build ${tree} ${deb}
		OUTPUT_QUIET
		COMMAND_ERROR_IS_FATAL ANY)
	file(REMOVE_RECURSE ${tree})
endforeach()
