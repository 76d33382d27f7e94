# SPDX-License-Identifier: MIT
# What the toolchain files for Debian's Linux cross compilers share. Each
# sets `triple`, CMAKE_SYSTEM_PROCESSOR and the Debian architecture that
# CPack writes into the package (without it CPack asks this machine's dpkg,
# and names the building machine's architecture), then includes this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
