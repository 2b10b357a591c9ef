# Cross build for 64-bit Arm with Debian's g++-aarch64-linux-gnu, run under qemu-user.
set(cross_triplet aarch64-linux-gnu)
set(cross_deb_arch arm64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
