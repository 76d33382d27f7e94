# SPDX-License-Identifier: MIT
# Makes the FreeDOS package, idgraft.zip, from the DOS build:
#   cmake -DZIP=zip -DGIT=git -DSOURCE_DIR=... -DBUILD_DIR=... -DVERSION=1.8.1
#         -DTIME="2026-12-25 07:47" -P freedos_package.cmake
# TIME is the release's, in UTC, as NEWS gives it.
# Its folders are those of the install target, every name 8.3:
# APPINFO\IDGRAFT.LSM, BIN\IDGRAFT.COM, DOC\IDGRAFT\ (the user's README, NEWS,
# the licence, the examples) and SOURCE\IDGRAFT\SOURCES.ZIP. Every file
# has the time TIME (see dos_zip.cmake).
cmake_minimum_required(VERSION 3.18)
include(${CMAKE_CURRENT_LIST_DIR}/dos_zip.cmake)

string(REGEX MATCH "^[0-9]+-[0-9]+-[0-9]+" ENTERED_DATE "${TIME}")

set(stage ${BUILD_DIR}/freedos)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/APPINFO ${stage}/BIN ${stage}/DOC/IDGRAFT/EXAMPLES/ORIGINAL
  ${stage}/DOC/IDGRAFT/EXAMPLES/NEW)

configure_file(${SOURCE_DIR}/packaging/dos/IDGRAFT.LSM ${stage}/APPINFO/IDGRAFT.LSM @ONLY NEWLINE_STYLE CRLF)
file(COPY ${BUILD_DIR}/IDGRAFT.COM DESTINATION ${stage}/BIN)
file(COPY ${BUILD_DIR}/README.TXT ${BUILD_DIR}/NEWS.TXT ${BUILD_DIR}/LICENSE.TXT DESTINATION ${stage}/DOC/IDGRAFT)
file(COPY ${SOURCE_DIR}/examples/original/KELVOR.SYS DESTINATION ${stage}/DOC/IDGRAFT/EXAMPLES/ORIGINAL)
file(COPY ${SOURCE_DIR}/examples/new/KELVOR.SYS DESTINATION ${stage}/DOC/IDGRAFT/EXAMPLES/NEW)

# The sources the program was built from, as git tracks them; their long
# names stand inside a ZIP of their own. A build without git's history (as
# from the source tarball) has no record of which files those are.
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --is-inside-work-tree
  RESULT_VARIABLE not_in_git OUTPUT_QUIET ERROR_QUIET)
if(GIT AND NOT not_in_git)
  file(MAKE_DIRECTORY ${stage}/SOURCE/IDGRAFT)
  run(${CMAKE_COMMAND} -E env TZ=UTC ${GIT} -C ${SOURCE_DIR} archive --format=zip -9 --prefix=idgraft-${VERSION}/
    -o ${stage}/SOURCE/IDGRAFT/SOURCES.ZIP HEAD)
else()
  message(STATUS "idgraft.zip: SOURCE\\IDGRAFT\\SOURCES.ZIP left out: the sources are not in a git work tree, "
    "which records the files they are made of")
endif()

dos_zip(${stage} ${BUILD_DIR}/idgraft.zip "${TIME}")
