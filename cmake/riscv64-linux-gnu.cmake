# Cross build for riscv64, 64-bit RISC-V, with Debian's g++-riscv64-linux-gnu,
# run under qemu-user.
set(cross_triplet riscv64-linux-gnu)
set(cross_deb_arch riscv64)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-riscv64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
