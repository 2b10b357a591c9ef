# Cross build for armhf, 32-bit Arm with hardware floating point, with
# Debian's g++-arm-linux-gnueabihf, run under qemu-user.
set(cross_triplet arm-linux-gnueabihf)
set(cross_deb_arch armhf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
