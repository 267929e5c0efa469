# IBM Z, 64-bit and big-endian: cmake -DCMAKE_TOOLCHAIN_FILE=this file (see
# linux-gnu.cmake).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(VARKEL_CROSS_TRIPLE s390x-linux-gnu)
set(VARKEL_QEMU_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
