# Run by cmake --install after the installed folder is in place: the link in <prefix>/bin and the
# desktop entry, which names the program by its absolute path under the prefix of this install.
set(destinazione "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

set(collegamento "${destinazione}/bin/tessaril-librarian")
message(STATUS "Installing: ${collegamento}")
file(MAKE_DIRECTORY "${destinazione}/bin")
file(REMOVE "${collegamento}")
file(CREATE_LINK ../share/tessaril-librarian/bin/tessaril-librarian "${collegamento}" SYMBOLIC)

# Exec is one quoted argument: inside the quotes ", `, $ and \ take a backslash, every backslash of the
# value is doubled once more, and % is doubled. (A prefix with a line break was refused before.)
set(programma "${CMAKE_INSTALL_PREFIX}/bin/tessaril-librarian")
string(REPLACE "\\" "\\\\\\\\" esegui "${programma}")
string(REGEX REPLACE "([\"`$])" "\\\\\\\\\\1" esegui "${esegui}")
string(REPLACE "%" "%%" esegui "${esegui}")
set(ESEGUI "\"${esegui}\"")
set(voce "${destinazione}/share/applications/com.kelv.tessaril-librarian.desktop")
message(STATUS "Installing: ${voce}")
configure_file("${TESSARIL_SORGENTI}/com.kelv.tessaril-librarian.desktop.in" "${voce}" @ONLY)

list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${collegamento}" "${voce}")
