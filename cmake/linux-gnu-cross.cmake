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

# Every executable, tests included, is linked statically, so qemu needs no
# sysroot to find a dynamic loader and libraries at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
