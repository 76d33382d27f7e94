# SPDX-License-Identifier: MIT
# Read by CPack for each package it makes.

# CPack's own source package would take whatever lies in the source folder,
# stray and untracked files and build folders too; the dist target packs
# exactly what git tracks. Only the source package installs directories.
if(CPACK_INSTALLED_DIRECTORIES)
  message(FATAL_ERROR "idgraft's source tarball is made by the dist target, from the files git tracks: "
    "cmake --build BUILD-FOLDER --target dist")
endif()

# DOS unzippers read Info-ZIP's ZIP, not CPack's.
if(CPACK_IDGRAFT_DOS_ZIP_TARGET)
  message(FATAL_ERROR "The DOS ZIP is made by Info-ZIP, as DOS unzippers read it: "
    "cmake --build BUILD-FOLDER --target ${CPACK_IDGRAFT_DOS_ZIP_TARGET}")
endif()

# On Linux the Debian package takes the dynamic program with what Debian
# wants, the RPM the static program with what it wants, the binary tarball
# the plain install with the static program, in a folder named after it.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL program debian)
elseif(CPACK_GENERATOR STREQUAL "RPM" OR CPACK_ARCHIVE_COMPONENT_INSTALL)
  if(CPACK_IDGRAFT_NO_STATIC_PROGRAM)
    message(FATAL_ERROR "The ${CPACK_GENERATOR} package holds the static program, which this build has not: "
      "${CPACK_IDGRAFT_NO_STATIC_PROGRAM}.")
  endif()
  if(CPACK_GENERATOR STREQUAL "RPM")
    set(CPACK_COMPONENTS_ALL static_program rpm)
  else()
    set(CPACK_COMPONENTS_ALL static_program upstream)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  endif()
endif()
