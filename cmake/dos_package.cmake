# SPDX-License-Identifier: MIT
# Makes the ZIP for DOS users, idgraft-VERSION-dos.zip, from the DOS build:
#   cmake -DZIP=zip -DSOURCE_DIR=... -DBUILD_DIR=... -DVERSION=1.8.1
#         -DTIME="2026-12-25 07:47" -P dos_package.cmake
# TIME is the release's, in UTC, as NEWS gives it. It holds what the user
# unpacks into the folder of their choice, with no folder of its own:
# IDGRAFT.COM, README.TXT, NEWS.TXT, LICENSE.TXT and EXAMPLES\ORIGINAL and
# EXAMPLES\NEW with the sample files.
cmake_minimum_required(VERSION 3.18)
include(${CMAKE_CURRENT_LIST_DIR}/dos_zip.cmake)

set(stage ${BUILD_DIR}/dos-zip)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/EXAMPLES/ORIGINAL ${stage}/EXAMPLES/NEW)
file(COPY ${BUILD_DIR}/IDGRAFT.COM ${BUILD_DIR}/README.TXT ${BUILD_DIR}/NEWS.TXT ${BUILD_DIR}/LICENSE.TXT
  DESTINATION ${stage})
file(COPY ${SOURCE_DIR}/examples/original/KELVOR.SYS DESTINATION ${stage}/EXAMPLES/ORIGINAL)
file(COPY ${SOURCE_DIR}/examples/new/KELVOR.SYS DESTINATION ${stage}/EXAMPLES/NEW)
dos_zip(${stage} ${BUILD_DIR}/idgraft-${VERSION}-dos.zip "${TIME}")
