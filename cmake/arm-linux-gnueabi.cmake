# Cross build for armel, 32-bit Arm with software floating point, with
# Debian's g++-arm-linux-gnueabi, run under qemu-user.
set(cross_triplet arm-linux-gnueabi)
set(cross_deb_arch armel)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
