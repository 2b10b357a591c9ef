# What a Windows install holds, and the ZIP archive that CPack makes of it:
# the program with its licence and a README for Windows users, none of the
# Debian files.  The README is written with Windows' line ends, which the
# Notepad of Windows before 10 needs to show it in lines at all.
configure_file(packaging/README.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME factorial)
install(TARGETS factorial RUNTIME DESTINATION .)
install(FILES LICENSE ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
unset(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME)

# factorial-<version>-win64.zip, its files in a folder of the same name.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The factorial developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_INSTALL_CMAKE_PROJECTS
	"${PROJECT_BINARY_DIR};${PROJECT_NAME};factorial;/")
set(CPACK_STRIP_FILES ON)
include(CPack)
