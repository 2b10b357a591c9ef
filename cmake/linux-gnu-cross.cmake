# What every cross build for Linux with one of Debian's g++-TRIPLET cross
# compilers shares; the toolchain file that includes this sets
# cross_triplet, Debian's name of the architecture in cross_deb_arch,
# CMAKE_SYSTEM_PROCESSOR and the qemu-user emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++)

# Libraries, headers and packages come from the target's tree only: the
# host's GoogleTest is built for x86-64 and would not link.
set(CMAKE_FIND_ROOT_PATH /usr/${cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable is linked statically, so that qemu needs no sysroot to
# find a dynamic loader and libraries at run time: the program as a native
# release is, by CMakeLists.txt, and the tests by tests/CMakeLists.txt.
