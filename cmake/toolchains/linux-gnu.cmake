# Shared by the toolchain files beside it: a cross-build for Linux on
# VARKEL_CROSS_TRIPLE with the GNU cross compilers named after the triple
# (Debian: g++-<triple with dashes>), against the target's libraries in
# /usr/<triple>. The programs built run under qemu-user, which CTest puts in
# front of each test that runs a target (CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VARKEL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VARKEL_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${VARKEL_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${VARKEL_QEMU_ARCH} -L /usr/${VARKEL_CROSS_TRIPLE})
