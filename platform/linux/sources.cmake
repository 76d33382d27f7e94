# SPDX-License-Identifier: MIT
# The Linux platform layer.
set(platform_sources platform/linux/keyboard.cpp platform/linux/output_streams.cpp platform/linux/file.cpp
  platform/linux/process.cpp)

# A C library without a fortified ppoll for 64-bit times (glibc 2.36,
# Debian 12's; 2.41, Debian 13's, has one) makes its fortified ppoll hand a
# 64-bit timeout to the 32-bit call, which reads the wait for the rest of a
# key as no wait at all. The keyboard's timeouts are short and relative:
# there it keeps 32-bit times.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  include(CheckCXXSymbolExists)
  set(CMAKE_REQUIRED_FLAGS -O2)
  set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -D_FORTIFY_SOURCE=2)
  check_cxx_symbol_exists(__ppoll64_chk poll.h IDGRAFT_HAS_FORTIFIED_PPOLL_FOR_64_BIT_TIMES)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  if(NOT IDGRAFT_HAS_FORTIFIED_PPOLL_FOR_64_BIT_TIMES)
    set_property(SOURCE platform/linux/keyboard.cpp PROPERTY COMPILE_DEFINITIONS IDGRAFT_KEYBOARD_32_BIT_TIMES)
  endif()
endif()
