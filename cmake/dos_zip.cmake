# SPDX-License-Identifier: MIT
# Packs a folder as a ZIP that DOS unzippers of every period read, with
# Info-ZIP (`zip -9 -r -k -X -D`): entries of DOS origin, no data
# descriptors, no extra fields, no folder entries, under the folder's own
# names (which DOS wants upper-case and 8.3); each file
# with the time TIME (local time, read as UTC), in name order, so that two
# builds give the same bytes. Included by the scripts that make the DOS
# packages; ZIP names the zip program.

# Runs a command, and stops the script where it fails.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${ARGN}: ${failed}")
  endif()
endfunction()

# dos_zip(FOLDER ZIP_FILE TIME): ZIP_FILE made afresh from FOLDER's files.
function(dos_zip folder zip_file time)
  file(GLOB_RECURSE files RELATIVE ${folder} ${folder}/*)
  list(SORT files)
  foreach(file IN LISTS files)
    run(${CMAKE_COMMAND} -E env TZ=UTC touch -d "${time}" ${folder}/${file})
  endforeach()
  file(REMOVE ${zip_file})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP} -q -9 -r -k -X -D -Z deflate ${zip_file} ${files}
    WORKING_DIRECTORY ${folder}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "zip: ${failed}")
  endif()
endfunction()
