# Runs at install time, once the desktop entry has been copied: its Exec line
# then names the installed program by its full path under the prefix this
# install was given (`cmake --install --prefix` may name another than the
# configured one), so that the application menu, an autostart copy and the
# browser's talvex:// links start it whether or not its folder is on the
# session's PATH. The install rules set TALVEX_BINDIR and TALVEX_ENTRY, each
# relative to the prefix or absolute.

function(talvex_installed_path out path)
  if(IS_ABSOLUTE "${path}")
    set(${out} "${path}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${path}" PARENT_SCOPE)
  endif()
endfunction()

talvex_installed_path(program "${TALVEX_BINDIR}/talvex")
talvex_installed_path(entry "${TALVEX_ENTRY}")
set(entry "$ENV{DESTDIR}${entry}")

# The program as one word of the Exec line: quoted when it holds a character
# the line reserves, with the quoting's escapes and then the entry's own
# (which doubles every backslash); a percent sign is always doubled.
set(word "${program}")
if(program MATCHES "[ \t\n\"'\\\\<>~|&;$*?#()`%]")
  string(REPLACE "\\" "\\\\\\\\" word "${word}")
  string(REPLACE "\"" "\\\\\"" word "${word}")
  string(REPLACE "`" "\\\\`" word "${word}")
  string(REPLACE "$" "\\\\$" word "${word}")
  string(REPLACE "%" "%%" word "${word}")
  set(word "\"${word}\"")
endif()

file(READ "${entry}" text)
string(FIND "${text}" "\nExec=" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${entry} has no Exec line")
endif()
math(EXPR start "${start} + 1")
string(SUBSTRING "${text}" 0 ${start} head)
string(SUBSTRING "${text}" ${start} -1 rest)
string(FIND "${rest}" "\n" end)
set(tail "")
if(NOT end EQUAL -1)
  string(SUBSTRING "${rest}" ${end} -1 tail)
endif()
file(WRITE "${entry}" "${head}Exec=${word} %u${tail}")
message(STATUS "Naming the program: ${entry}")
