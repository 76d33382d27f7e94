# SPDX-License-Identifier: MIT
# The DOS platform layer, with the start-up, the interrupt handlers and the
# few functions the compiler calls.
enable_language(ASM)
set(platform_sources platform/dos/keyboard.cpp platform/dos/output_streams.cpp platform/dos/file.cpp
  platform/dos/error_descriptions.cpp platform/dos/process.cpp platform/dos/breaks.cpp platform/dos/start.S
  platform/dos/interrupts.S platform/dos/command_tail.cpp platform/dos/runtime.cpp)
