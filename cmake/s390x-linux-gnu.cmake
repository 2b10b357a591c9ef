# Cross build for s390x, 64-bit IBM Z, with Debian's g++-s390x-linux-gnu,
# run under qemu-user.
set(cross_triplet s390x-linux-gnu)
set(cross_deb_arch s390x)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
