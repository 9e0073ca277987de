# Run at install time (install(CODE) sets the PM_* variables first): writes desktop entries with the
# installed agent's full path, so a menu, a file manager and the browser find it under any prefix, also one
# outside PATH. The prefix is known only now: `cmake --install --prefix` and the packager choose it.
#   PM_ENTRIES_SOURCE_DIR  where the templates are: each at its entry's path with ".in" appended
#   PM_ENTRIES             the entries' paths, relative to PM_ENTRIES_DIR
#   PM_BINDIR              the programs' folder, relative to the prefix or absolute
#   PM_ENTRIES_DIR         the entries' folder, relative to the prefix or absolute

# `path` as one argument of an Exec key: quoted when it holds a character the key reserves, with the
# escapes quoting needs and then those of every string value; a percent sign would start a field code.
function(pm_exec_argument path out)
  string(REPLACE "%" "%%" argument "${path}")
  if(argument MATCHES "[ \t\"'\\\\><~|&;$*?#()`]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" argument "${argument}")
    set(argument "\"${argument}\"")
  endif()
  string(REPLACE "\\" "\\\\" argument "${argument}")
  set(${out} "${argument}" PARENT_SCOPE)
endfunction()

function(pm_installed_folder folder out)
  if(IS_ABSOLUTE "${folder}")
    set(${out} "${folder}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${folder}" PARENT_SCOPE)
  endif()
endfunction()

pm_installed_folder("${PM_BINDIR}" bindir)
pm_installed_folder("${PM_ENTRIES_DIR}" entries)
set(program "${bindir}/Parcelmoor")
if(program MATCHES "[\r\n]")
  message(FATAL_ERROR "A desktop entry cannot name a program whose path holds a line break: ${program}")
endif()
pm_exec_argument("${program}" PARCELMOOR_EXEC)
string(REPLACE "\\" "\\\\" PARCELMOOR_TRYEXEC "${program}")

foreach(entry IN LISTS PM_ENTRIES)
  file(READ "${PM_ENTRIES_SOURCE_DIR}/${entry}.in" template)
  string(CONFIGURE "${template}" content @ONLY)
  set(installed "$ENV{DESTDIR}${entries}/${entry}")
  get_filename_component(folder "${installed}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  message(STATUS "Installing: ${installed}")
  file(WRITE "${installed}" "${content}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${installed}")
endforeach()
