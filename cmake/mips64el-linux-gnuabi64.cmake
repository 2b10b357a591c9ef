# Cross build for mips64el, 64-bit little-endian MIPS with the n64 ABI, with
# Debian's g++-mips64el-linux-gnuabi64, run under qemu-user.
set(cross_triplet mips64el-linux-gnuabi64)
set(cross_deb_arch mips64el)
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mips64el-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
