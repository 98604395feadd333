# Run by cmake --install: writes the desktop entry with the installed
# program's full path on its Exec line. Set before it: KESTRIX_ENTRY_SOURCE
# (the entry as kept in the sources), KESTRIX_ENTRY_DIR and KESTRIX_BINDIR
# (relative to the prefix, or absolute).
block(PROPAGATE CMAKE_INSTALL_MANIFEST_FILES)
  cmake_path(ABSOLUTE_PATH KESTRIX_BINDIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE
             OUTPUT_VARIABLE bindir)
  cmake_path(ABSOLUTE_PATH KESTRIX_ENTRY_DIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE
             OUTPUT_VARIABLE entry_dir)
  set(program "${bindir}/vornel")
  if(program MATCHES "[\n\r\t]")
    message(FATAL_ERROR "the program's path cannot be written on a desktop entry's Exec line: ${program}")
  endif()

  # The Exec line's own quoting: a path with a reserved character goes inside
  # double quotes, where ", `, $ and \ take a backslash; % is always doubled.
  # The entry's string escape then doubles every backslash once more.
  string(REPLACE "%" "%%" exec "${program}")
  if(exec MATCHES "[] \"'\\\\><~|&;$*?#()`[]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
    set(exec "\"${exec}\"")
  endif()
  string(REPLACE "\\" "\\\\" exec "${exec}")

  file(READ "${KESTRIX_ENTRY_SOURCE}" entry)
  string(REPLACE "\nExec=vornel\n" "\nExec=${exec}\n" installed "${entry}")
  if(installed STREQUAL entry)
    message(FATAL_ERROR "${KESTRIX_ENTRY_SOURCE} has no line Exec=vornel to point at ${program}")
  endif()

  get_filename_component(name "${KESTRIX_ENTRY_SOURCE}" NAME)
  # The manifest lists installed files without DESTDIR, as cmake's own install does.
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry_dir}/${name}")
  set(target "$ENV{DESTDIR}${entry_dir}/${name}")
  set(present "")
  if(EXISTS "${target}")
    file(READ "${target}" present)
  endif()
  if(present STREQUAL installed)
    message(STATUS "Up-to-date: ${target}")
  else()
    message(STATUS "Installing: ${target}")
    file(WRITE "${target}" "${installed}")
    file(CHMOD "${target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endblock()
