# Cross build for 32-bit x86 with Debian's g++-i686-linux-gnu, run under qemu-user.
set(cross_triplet i686-linux-gnu)
set(cross_deb_arch i386)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
