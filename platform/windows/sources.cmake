# SPDX-License-Identifier: MIT
# The Windows platform layer, with the version resource and the manifest.
enable_language(RC)
configure_file(packaging/windows/idgraft.manifest.in idgraft.manifest @ONLY)
configure_file(packaging/windows/idgraft.rc.in idgraft.rc @ONLY)
set(platform_sources platform/windows/keyboard.cpp platform/windows/key_events.cpp platform/windows/output_streams.cpp
  platform/windows/file.cpp platform/windows/process.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/idgraft.rc)
# The resource compiler reads the manifest, which the build does not see.
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/idgraft.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/idgraft.manifest)
