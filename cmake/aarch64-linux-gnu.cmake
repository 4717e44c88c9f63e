# Cross-builds the Linux programs for arm64 on Debian with its cross
# compilers (crossbuild-essential-arm64) and the arm64 libraries installed
# beside the host's (multiarch: /usr/lib/aarch64-linux-gnu,
# /usr/include/aarch64-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(_korvex_triplet aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${_korvex_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${_korvex_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${_korvex_triplet})

# Multiarch keeps the arm64 libraries under /usr itself; the cross
# compiler's own root holds libc and libstdc++. Programs (moc, uic,
# pkg-config's helpers) are the host's.
set(CMAKE_FIND_ROOT_PATH / /usr/${_korvex_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must read the arm64 .pc files, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${_korvex_triplet}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Qt's code generators (moc, uic) are the host's Qt 6.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake)

# Tests and other build-time runs of the programs go through qemu's user
# mode (without a binfmt registration the kernel cannot start them). The
# library root is / itself: multiarch put the arm64 loader and libraries
# there. Not /usr/aarch64-linux-gnu: its loader comes from the cross glibc,
# an older build than the multiarch libc it would load, and the program
# then spins before main.
find_program(KORVEX_QEMU_AARCH64 qemu-aarch64)
if(KORVEX_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVEX_QEMU_AARCH64} -L /)
endif()
