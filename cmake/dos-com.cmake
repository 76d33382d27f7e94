# SPDX-License-Identifier: MIT
# IDGRAFT.COM for MS-DOS on an 80386 or later, made with the system's own
# g++ in 16-bit mode and a linker script of the project's own: no DOS
# compiler, no C library.
#   cmake --preset dos && cmake --build build-dos
# Debian: g++, binutils and libc6-dev-i386, the last installed with
# --no-install-recommends (its gcc-multilib would remove the cross compilers).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(IDGRAFT_DOS ON)

# Freestanding, with no stack protector or other help from a C library.
# g++ turns byte loops into calls to memcpy and memset unless told not to,
# in the very functions that provide them. Every function called is the
# project's own, so arguments, and the small results the file calls give
# back, can go in registers.
set(CMAKE_CXX_FLAGS_INIT
  "-m16 -march=i386 -ffreestanding -fno-pie -fno-stack-protector -fno-asynchronous-unwind-tables \
-fno-tree-loop-distribute-patterns -ffunction-sections -fdata-sections -mregparm=3 -freg-struct-return")
set(CMAKE_ASM_FLAGS_INIT "-m16")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m16 -nostdlib -static -no-pie -Wl,--gc-sections -Wl,--build-id=none")
