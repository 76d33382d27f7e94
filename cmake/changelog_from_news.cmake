# SPDX-License-Identifier: MIT
# Writes the Debian changelog of the package from NEWS:
#   cmake -DNEWS=NEWS -DMAINTAINER="Name <address>" -DOUTPUT=changelog -P changelog_from_news.cmake
# NEWS has a heading "## VERSION (YYYY-MM-DD HH:MM UTC)" for each release,
# then its items as "- " lines, continued on lines indented by two blanks.
cmake_minimum_required(VERSION 3.18)

set(heading "^## ([0-9.]+) \\(([0-9]+)-([0-9]+)-([0-9]+) ([0-9]+:[0-9]+) UTC\\)$")

# The day of the week, which the changelog's dates carry.
function(weekday year month day out)
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  if(month LESS 3)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR number "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
  set(names Sun Mon Tue Wed Thu Fri Sat)
  list(GET names ${number} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

function(month_name month out)
  set(names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  math(EXPR index "${month} - 1")
  list(GET names ${index} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# NEWS's lines as a list: a "[" would keep a list from being split until a
# "]" came, so brackets stand in as other characters until the end.
file(READ "${NEWS}" text)
string(ASCII 1 open_bracket)
string(ASCII 2 close_bracket)
string(REPLACE "[" "${open_bracket}" text "${text}")
string(REPLACE "]" "${close_bracket}" text "${text}")
string(REPLACE ";" "\\;" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(changelog "")
set(trailer "")
foreach(line IN LISTS lines)
  if(line MATCHES "${heading}")
    set(version ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_2})
    math(EXPR month "${CMAKE_MATCH_3}")  # without a leading zero
    set(day ${CMAKE_MATCH_4})
    set(time ${CMAKE_MATCH_5})
    weekday(${year} ${month} ${day} week_day)
    month_name(${month} month_text)
    string(APPEND changelog "${trailer}idgraft (${version}) unstable; urgency=medium\n\n")
    set(trailer "\n -- ${MAINTAINER}  ${week_day}, ${day} ${month_text} ${year} ${time}:00 +0000\n\n")
  elseif(line MATCHES "^- (.*)")
    string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  (.*)")
    string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(changelog STREQUAL "")
  message(FATAL_ERROR "${NEWS}: no release headings")
endif()
string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
string(REPLACE "${open_bracket}" "[" changelog "${changelog}")
string(REPLACE "${close_bracket}" "]" changelog "${changelog}")
file(WRITE "${OUTPUT}" "${changelog}${trailer}")
