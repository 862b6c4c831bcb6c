# Installing the desktop program (cmake --install): per user under ~/.local unless a prefix is given.
#   <prefix>/share/tessaril-librarian/      the installed folder, replaced whole when the program updates
#                                            itself: bin/tessaril-librarian, the installation mark, vorne/
#                                            (the maker's tool's place) and the udev rule
#   <prefix>/bin/tessaril-librarian         a relative link to the program in the installed folder
#   <prefix>/share/applications/, <prefix>/share/icons/   the desktop entry and the icon
# Only the program is installed: no test bridge, simulator, test or benchmark.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Where cmake --install puts the program" FORCE)
endif()

set(tessaril_installata share/tessaril-librarian)
set(tessaril_sorgenti ${CMAKE_SOURCE_DIR}/installa)

# The desktop entry names the program by its path under the prefix, and a line break cannot be written in an
# entry: such a prefix is refused before anything is installed.
install(CODE [[
if(CMAKE_INSTALL_PREFIX MATCHES "[\r\n]")
  message(FATAL_ERROR "the install prefix holds a line break, which a desktop entry cannot name: ${CMAKE_INSTALL_PREFIX}")
endif()
]])
install(TARGETS tessaril-librarian RUNTIME DESTINATION ${tessaril_installata}/bin)
install(FILES ${tessaril_sorgenti}/installazione.txt ${tessaril_sorgenti}/70-tessaril-librarian.rules
        DESTINATION ${tessaril_installata})
install(FILES ${tessaril_sorgenti}/vorne-README.txt DESTINATION ${tessaril_installata}/vorne RENAME README.txt)
install(FILES ${tessaril_sorgenti}/com.kelv.tessaril-librarian.svg DESTINATION share/icons/hicolor/scalable/apps)
# The link and the desktop entry name the prefix given at install time, so they are made then.
install(CODE "set(TESSARIL_SORGENTI [[${tessaril_sorgenti}]])")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/InstallaVoci.cmake)
