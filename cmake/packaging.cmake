# SPDX-License-Identifier: MIT
# What is installed, and the packages made of it: a Debian package and a
# .tar.gz on POSIX systems, a ZIP on Windows.

set(IDGRAFT_MAINTAINER "idgraft maintainers <maintainers@idgraft.invalid>" CACHE STRING
  "Who packaged idgraft, as \"Name <address>\": the Debian package's maintainer and its changelog's signer")

# The manual page and NEWS describe this version; neither may fall behind.
file(STRINGS doc/idgraft.1 page_title REGEX "^\\.TH ")
if(NOT page_title MATCHES "\"idgraft ${PROJECT_VERSION}\"")
  message(FATAL_ERROR "doc/idgraft.1: the .TH line does not name idgraft ${PROJECT_VERSION}")
endif()
file(STRINGS NEWS latest_release REGEX "^## " LIMIT_COUNT 1)
if(NOT latest_release MATCHES "^## ${PROJECT_VERSION} ")
  message(FATAL_ERROR "NEWS: the newest release is not ${PROJECT_VERSION}: ${latest_release}")
endif()

if(WIN32)
  # What a Windows user needs; the manual page is roff, of no use there.
  install(TARGETS idgraft RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  # Compressed as Debian wants them: at most, and with no name or time in
  # the header, so the same sources give the same bytes.
  find_program(GZIP_PROGRAM gzip REQUIRED)
  set(docs ${CMAKE_CURRENT_BINARY_DIR}/docs)
  set(manual_page ${docs}/idgraft.1.gz)
  set(changelog ${docs}/changelog.gz)
  add_custom_command(OUTPUT ${manual_page}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/idgraft.1 ${docs}/idgraft.1
    COMMAND ${GZIP_PROGRAM} -9n -f ${docs}/idgraft.1
    DEPENDS doc/idgraft.1
    VERBATIM)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -DNEWS=${PROJECT_SOURCE_DIR}/NEWS -DMAINTAINER=${IDGRAFT_MAINTAINER}
      -DOUTPUT=${docs}/changelog -P ${PROJECT_SOURCE_DIR}/cmake/changelog_from_news.cmake
    COMMAND ${GZIP_PROGRAM} -9n -f ${docs}/changelog
    DEPENDS NEWS cmake/changelog_from_news.cmake
    VERBATIM)
  add_custom_target(compressed_docs ALL DEPENDS ${manual_page} ${changelog})

  install(TARGETS idgraft RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The copyright file holds the licence, in the form Debian reads.
  install(FILES packaging/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR DEB TGZ)
endif()

set(CPACK_PACKAGE_VENDOR "The idgraft developers")
set(CPACK_PACKAGE_CONTACT "${IDGRAFT_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [[
idgraft copies the 14-byte serial field of one copy of the driver file
KELVOR.SYS into another copy, in place. It checks both files, asks before
it overwrites a serial number, and reports the outcome in its exit status,
for use at a prompt and in batch scripts.]])
set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The sources as git holds them, without build trees or editor state.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/" "/\\.cache/" "/CMakeUserPresets\\.json$")
include(CPack)
