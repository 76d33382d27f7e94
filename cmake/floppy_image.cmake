# SPDX-License-Identifier: MIT
# Makes IDGRAFT.IMG, a 1.44 MB FAT12 floppy image with volume label IDGRAFT
# holding the DOS users' files (IDGRAFT.COM, README.TXT, NEWS.TXT,
# LICENSE.TXT, EXAMPLES\), without mounting it and without root:
#   cmake -DMKFS_FAT=mkfs.fat -DMMD=mmd -DMCOPY=mcopy -DSOURCE_DIR=... -DBUILD_DIR=...
#         -DTIME="2026-12-25 07:47" -P floppy_image.cmake
# TIME is the release's, in UTC, as NEWS gives it: every file and folder
# has it, the file system's ids are fixed, and FAT's local times are UTC's,
# so that two builds give the same bytes.
cmake_minimum_required(VERSION 3.18)

function(run)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC MTOOLS_NO_VFAT=1 ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${ARGN}: ${failed}")
  endif()
endfunction()

set(stage ${BUILD_DIR}/floppy)
set(image ${BUILD_DIR}/IDGRAFT.IMG)
file(REMOVE_RECURSE ${stage})
file(REMOVE ${image})
file(COPY ${BUILD_DIR}/IDGRAFT.COM ${BUILD_DIR}/README.TXT ${BUILD_DIR}/NEWS.TXT ${BUILD_DIR}/LICENSE.TXT
  DESTINATION ${stage})
file(COPY ${SOURCE_DIR}/examples/original/KELVOR.SYS DESTINATION ${stage}/ORIGINAL)
file(COPY ${SOURCE_DIR}/examples/new/KELVOR.SYS DESTINATION ${stage}/NEW)
foreach(file IDGRAFT.COM README.TXT NEWS.TXT LICENSE.TXT ORIGINAL/KELVOR.SYS NEW/KELVOR.SYS)
  run(touch -d "${TIME}" ${stage}/${file})
endforeach()

# mtools takes the folders' times from SOURCE_DATE_EPOCH.
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC date -d "${TIME}" +%s OUTPUT_VARIABLE epoch
  OUTPUT_STRIP_TRAILING_WHITESPACE)
run(${MKFS_FAT} -C ${image} 1440 -n IDGRAFT --invariant)
run(${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch} ${MMD} -i ${image} ::/EXAMPLES ::/EXAMPLES/ORIGINAL
  ::/EXAMPLES/NEW)
run(${MCOPY} -i ${image} -m ${stage}/IDGRAFT.COM ${stage}/README.TXT ${stage}/NEWS.TXT ${stage}/LICENSE.TXT ::/)
run(${MCOPY} -i ${image} -m ${stage}/ORIGINAL/KELVOR.SYS ::/EXAMPLES/ORIGINAL/)
run(${MCOPY} -i ${image} -m ${stage}/NEW/KELVOR.SYS ::/EXAMPLES/NEW/)
