# SPDX-License-Identifier: MIT
# What is installed, and the packages made of it: a Debian package, an RPM
# and a .tar.gz on Linux, a ZIP on Windows and one on DOS.

# The upstream RPM, with the static program, is of the same name and
# version as the one the spec rebuilds from the source tarball, with the
# dynamic program: its release tells the two files apart (CONTRIBUTING.md).
set(IDGRAFT_UPSTREAM_RPM_RELEASE 1.static)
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

if(IDGRAFT_PLATFORM STREQUAL "dos")
  # What a DOS user needs, unpacked into the folder of their choice: the
  # program, a README of its own, the release notes and the licence with
  # CR LF line ends, the sample driver files; every name an upper-case 8.3
  # one.
  configure_file(packaging/dos/README.TXT README.TXT @ONLY NEWLINE_STYLE CRLF)
  configure_file(NEWS NEWS.TXT @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE LICENSE.TXT @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS idgraft RUNTIME DESTINATION .)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.TXT ${CMAKE_CURRENT_BINARY_DIR}/NEWS.TXT
    ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.TXT DESTINATION .)
  install(FILES examples/original/KELVOR.SYS DESTINATION EXAMPLES/ORIGINAL)
  install(FILES examples/new/KELVOR.SYS DESTINATION EXAMPLES/NEW)
  # CPack's ZIP is one DOS unzippers may not read: the dos_zip target makes it.
  set(CPACK_IDGRAFT_DOS_ZIP_TARGET dos_zip)

  # The ZIP for any DOS, and for FreeDOS's installers idgraft.zip in
  # FreeDOS's package form, both packed by Info-ZIP as DOS reads them; and
  # IDGRAFT.IMG, a floppy image of the users' files. Each file has the
  # release's time, so that the same sources give the same bytes.
  string(REGEX REPLACE "^## [^ ]+ \\(([0-9-]+ [0-9:]+) UTC\\)$" "\\1" release_time "${latest_release}")
  find_program(ZIP_PROGRAM zip)
  find_package(Git QUIET)
  if(ZIP_PROGRAM)
    add_custom_target(dos_zip
      COMMAND ${CMAKE_COMMAND} -DZIP=${ZIP_PROGRAM} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
        -DBUILD_DIR=${CMAKE_CURRENT_BINARY_DIR} -DVERSION=${PROJECT_VERSION} -DTIME=${release_time}
        -P ${PROJECT_SOURCE_DIR}/cmake/dos_package.cmake
      DEPENDS idgraft
      COMMENT "Packing idgraft-${PROJECT_VERSION}-dos.zip"
      VERBATIM)
    add_custom_target(freedos_package
      COMMAND ${CMAKE_COMMAND} -DZIP=${ZIP_PROGRAM} -DGIT=${GIT_EXECUTABLE} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
        -DBUILD_DIR=${CMAKE_CURRENT_BINARY_DIR} -DVERSION=${PROJECT_VERSION} -DTIME=${release_time}
        -P ${PROJECT_SOURCE_DIR}/cmake/freedos_package.cmake
      DEPENDS idgraft
      COMMENT "Packing idgraft.zip for FreeDOS"
      VERBATIM)
  else()
    message(STATUS "zip not found (Debian: zip): the DOS ZIP and the FreeDOS package cannot be made")
  endif()
  find_program(MKFS_FAT_PROGRAM mkfs.fat PATHS /usr/sbin /sbin)
  find_program(MMD_PROGRAM mmd)
  find_program(MCOPY_PROGRAM mcopy)
  if(MKFS_FAT_PROGRAM AND MMD_PROGRAM AND MCOPY_PROGRAM)
    add_custom_target(floppy_image
      COMMAND ${CMAKE_COMMAND} -DMKFS_FAT=${MKFS_FAT_PROGRAM} -DMMD=${MMD_PROGRAM} -DMCOPY=${MCOPY_PROGRAM}
        -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBUILD_DIR=${CMAKE_CURRENT_BINARY_DIR} -DTIME=${release_time}
        -P ${PROJECT_SOURCE_DIR}/cmake/floppy_image.cmake
      DEPENDS idgraft
      COMMENT "Making the floppy image IDGRAFT.IMG"
      VERBATIM)
  else()
    message(STATUS "mkfs.fat or mtools not found (Debian: dosfstools, mtools): the floppy image cannot be made")
  endif()
elseif(IDGRAFT_PLATFORM STREQUAL "windows")
  # What a Windows user needs, with CR LF line ends for Notepad: a README
  # of its own, the release notes, the licence and the sample driver files.
  # The manual page is roff, of no use there.
  configure_file(packaging/windows/README.txt README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(NEWS NEWS.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS idgraft RUNTIME DESTINATION .)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/NEWS.txt
    ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt DESTINATION .)
  install(DIRECTORY examples DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  # A plain upstream install, into any prefix, and the binary tarball; the
  # tarball and the RPM take the static program, which a build may not have.
  install(TARGETS idgraft RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  if(TARGET idgraft_static)
    install(TARGETS idgraft_static RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT static_program
      EXCLUDE_FROM_ALL)
  endif()
  set(CPACK_IDGRAFT_NO_STATIC_PROGRAM "${IDGRAFT_NO_STATIC_PROGRAM}")
  install(FILES doc/idgraft.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT upstream)
  install(FILES README.md NEWS LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT upstream)
  # The sample files that README's Quick start and the manual page use, in
  # every Linux package.
  foreach(component upstream debian rpm)
    if(NOT component STREQUAL upstream)
      set(only_for_package EXCLUDE_FROM_ALL)
    endif()
    foreach(example original new)
      install(FILES examples/${example}/KELVOR.SYS DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/${example}
        COMPONENT ${component} ${only_for_package})
    endforeach()
  endforeach()

  # The Debian package has what Debian wants in their place: the manual page
  # and a changelog made from NEWS, compressed at most and with no name or
  # time in the header, so the same sources give the same bytes; and the
  # licence in the form Debian reads. Only the package installs them.
  find_program(GZIP_PROGRAM gzip)
  if(GZIP_PROGRAM)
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
    # The RPMs' changelogs, which rpmbuild reads into a package's header:
    # the upstream RPM's, of its own release, and the spec's, which CI
    # compares with packaging/rpm/idgraft.spec.
    function(rpm_changelog file release)
      add_custom_command(OUTPUT ${file}
        COMMAND ${CMAKE_COMMAND} -DNEWS=${PROJECT_SOURCE_DIR}/NEWS -DMAINTAINER=${IDGRAFT_MAINTAINER} -DFORMAT=rpm
          -DRELEASE=${release} -DOUTPUT=${file} -P ${PROJECT_SOURCE_DIR}/cmake/changelog_from_news.cmake
        DEPENDS NEWS cmake/changelog_from_news.cmake
        VERBATIM)
    endfunction()
    set(rpm_changelog ${docs}/rpm-changelog)
    set(upstream_rpm_changelog ${docs}/rpm-changelog-upstream)
    rpm_changelog(${rpm_changelog} 1)
    rpm_changelog(${upstream_rpm_changelog} ${IDGRAFT_UPSTREAM_RPM_RELEASE})
    add_custom_target(package_docs ALL DEPENDS ${manual_page} ${changelog} ${rpm_changelog} ${upstream_rpm_changelog})
    install(FILES ${manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
    install(FILES packaging/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR}
      COMPONENT debian EXCLUDE_FROM_ALL)
    # The RPM has the manual page compressed by the build too (rpmbuild's
    # own step for it fails on Debian), and the plain docs.
    install(FILES ${manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT rpm EXCLUDE_FROM_ALL)
    install(FILES README.md NEWS LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT rpm EXCLUDE_FROM_ALL)
  else()
    message(STATUS "gzip not found: the Debian package and the RPM cannot be made")
  endif()
  # Each package is one of its components' sets, chosen per generator.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_RPM_COMPONENT_INSTALL ON)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_GENERATOR DEB TGZ)

  # The RPM, for Fedora, RHEL and openSUSE: the static program, since the
  # dynamic one needs glibc 2.34, which RHEL 8 lacks; the architecture as
  # RPM names it, not the build machine's; the docs marked as such; the
  # standard folders left to the system. Reproducible: the build time, the
  # build host and the file times come from SOURCE_DATE_EPOCH. Nothing is
  # left for rpmbuild to do after the install: CPack strips with the
  # build's own strip, and the manual page is compressed already.
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_RPM_PACKAGE_ARCHITECTURE aarch64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(CPACK_RPM_PACKAGE_ARCHITECTURE armv7hl)
  else()
    set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
  endif()
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_RELEASE ${IDGRAFT_UPSTREAM_RPM_RELEASE})
  set(CPACK_RPM_PACKAGE_LICENSE MIT)
  set(CPACK_RPM_CHANGELOG_FILE ${CMAKE_CURRENT_BINARY_DIR}/docs/rpm-changelog-upstream)
  set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
  # A static program needs nothing from the system, not even its loader.
  set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
  set(CPACK_PACKAGE_RELOCATABLE OFF)
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/${CMAKE_INSTALL_MANDIR} /usr/${CMAKE_INSTALL_MANDIR}/man1)
  set(rpm_docs /usr/${CMAKE_INSTALL_DOCDIR})
  set(CPACK_RPM_USER_FILELIST "%doc ${rpm_docs}/README.md" "%doc ${rpm_docs}/NEWS" "%license ${rpm_docs}/LICENSE")
  set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${IDGRAFT_MAINTAINER}
%define _buildhost reproducible
%define source_date_epoch_from_changelog 0
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _build_id_links none
%define __os_install_post %{nil}")
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_contents.cmake)

set(CPACK_PACKAGE_VENDOR "The idgraft developers")
set(CPACK_PACKAGE_CONTACT "${IDGRAFT_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [[
idgraft copies the 14-byte serial field of one copy of the driver file
KELVOR.SYS into another copy, in place. It checks both files, asks before
it overwrites a serial number, and reports the outcome in its exit status,
for use at a prompt and in batch scripts.]])
set(CPACK_RPM_PACKAGE_SUMMARY "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
if(IDGRAFT_PLATFORM STREQUAL "dos")
  # A flat image has nothing to strip.
  set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-dos")
else()
  set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_STRIP_FILES ON)
endif()
# Every directory 0755 whatever the builder's umask, which the install
# applies to the directories it makes (files are 0644, the program 0755,
# already). CPack before 3.19 does not run the script.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_directory_modes.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Written into CPack's configuration as they stand here.
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)

# The source tarball, idgraft-VERSION.tar.gz: exactly the files git tracks
# in the commit checked out, in a folder idgraft-VERSION/. Without git or
# gzip the target is still there, and says which is missing.
find_package(Git QUIET)
find_program(GZIP_PROGRAM gzip)
set(source_name ${PROJECT_NAME}-${PROJECT_VERSION})
add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -DGIT=${GIT_EXECUTABLE} -DGZIP=${GZIP_PROGRAM} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DNAME=${source_name} -DOUTPUT=${CMAKE_BINARY_DIR}/${source_name}.tar.gz
    -P ${PROJECT_SOURCE_DIR}/cmake/source_tarball.cmake
  COMMENT "Packing the sources of HEAD into ${source_name}.tar.gz"
  VERBATIM)
