# Cross build for ppc64el, 64-bit little-endian POWER, with Debian's
# g++-powerpc64le-linux-gnu, run under qemu-user.
set(cross_triplet powerpc64le-linux-gnu)
set(cross_deb_arch ppc64el)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc64le-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
