# SPDX-License-Identifier: MIT
# Makes the source tarball from a git checkout: the files git tracks in the
# commit checked out, in a folder NAME/, as git's tar compressed by
# gzip -9n, so that its bytes depend on the commit alone (git's own gzip
# writes other bytes in other releases of git).
#   cmake -DGIT=git -DGZIP=gzip -DSOURCE_DIR=... -DNAME=idgraft-VERSION
#         -DOUTPUT=.../idgraft-VERSION.tar.gz -P source_tarball.cmake
# GIT or GZIP empty or ...-NOTFOUND, as configure leaves what it did not
# find: the script says which, and fails.
set(missing)
foreach(tool IN ITEMS GIT GZIP)
  if(NOT ${tool})
    string(TOLOWER ${tool} name)
    list(APPEND missing ${name})
  endif()
endforeach()
if(missing)
  list(JOIN missing " and " missing)
  message(FATAL_ERROR "The source tarball is made with git and gzip; configure found no ${missing}.")
endif()
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --is-inside-work-tree
  RESULT_VARIABLE outside_a_checkout OUTPUT_QUIET ERROR_QUIET)
if(outside_a_checkout)
  message(FATAL_ERROR "The source tarball is made from a git checkout, which this folder is not.")
endif()
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} archive --format=tar --prefix=${NAME}/ HEAD
  COMMAND ${GZIP} -9n
  OUTPUT_FILE ${OUTPUT}
  RESULTS_VARIABLE statuses)
if(NOT statuses STREQUAL "0;0")
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "git archive | gzip -9n failed (${statuses})")
endif()
