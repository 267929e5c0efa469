# 64-bit Arm, little-endian: cmake -DCMAKE_TOOLCHAIN_FILE=this file (see
# linux-gnu.cmake).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VARKEL_CROSS_TRIPLE aarch64-linux-gnu)
set(VARKEL_QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
