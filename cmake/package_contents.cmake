# SPDX-License-Identifier: MIT
# Read by CPack for each package it makes: the Debian package takes the
# program with what Debian wants, the binary tarball the plain install, in
# a folder named after it.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL program debian)
else()
  set(CPACK_COMPONENTS_ALL program upstream)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
