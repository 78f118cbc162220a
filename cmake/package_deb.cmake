# The Debian package (CPack DEB): pistaro, pistaro-sim, pistaro-bridge.exe, the pistaro-proton
# launcher, a desktop entry and the icon. Build with the `deb` preset (an installed build: data
# under $XDG_DATA_HOME/pistaro) and `cmake --build --preset deb --target package`.
include(GNUInstallDirs)

install(TARGETS pistaro pistaro-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/proton/pistaro-proton
        DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/pistaro.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/pistaro.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pistaro)

# Debian wants the changelog compressed, without a timestamp in the gzip header.
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/changelog
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog >
          ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog)
add_custom_target(pistaro_deb_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pistaro)

set(PISTARO_MAN_PAGE_NAMES pistaro pistaro-sim pistaro-proton)
if(TARGET pistaro-site)
  list(APPEND PISTARO_MAN_PAGE_NAMES pistaro-site)
endif()
foreach(page IN LISTS PISTARO_MAN_PAGE_NAMES)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/packaging/${page}.1.gz)
  add_custom_command(
    OUTPUT ${out}
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/linux/man/${page}.1 > ${out}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/linux/man/${page}.1)
  list(APPEND PISTARO_MAN_PAGES ${out})
endforeach()
add_custom_target(pistaro_deb_man_pages ALL DEPENDS ${PISTARO_MAN_PAGES})
install(FILES ${PISTARO_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The league site: its program, a systemd unit (not enabled: a league is created first) and the
# reverse-proxy examples.
if(TARGET pistaro-site)
  install(TARGETS pistaro-site RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/site/pistaro-site.service
          DESTINATION lib/systemd/system)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/site/nginx-pistaro-site.conf
                ${PROJECT_SOURCE_DIR}/packaging/site/Caddyfile
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pistaro/site)
endif()

# pistaro-bridge.exe runs inside the game's Wine prefix: cross-compiled with MinGW-w64 as a
# project of its own, so the package needs no Windows build beside it.
if(PISTARO_INSTALLED)
  find_program(PISTARO_MINGW_CXX x86_64-w64-mingw32-g++-posix)
  if(NOT PISTARO_MINGW_CXX)
    message(FATAL_ERROR "The package's pistaro-bridge.exe needs MinGW-w64 (apt-get install mingw-w64)")
  endif()
  include(ExternalProject)
  set(PISTARO_BRIDGE_DIR ${CMAKE_CURRENT_BINARY_DIR}/bridge)
  ExternalProject_Add(pistaro_bridge_exe
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools/bridge
    BINARY_DIR ${PISTARO_BRIDGE_DIR}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
               -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-posix.cmake
               -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
    BUILD_COMMAND ${CMAKE_COMMAND} --build . --target pistaro-bridge
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${PISTARO_BRIDGE_DIR}/pistaro-bridge.exe)
  install(PROGRAMS ${PISTARO_BRIDGE_DIR}/pistaro-bridge.exe
          DESTINATION lib/pistaro)  # beside bin/, where pistaro-proton looks
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pistaro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Pistaro developers <dev@pistaro.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "telemetry overlay and lap library for Automobilista 2")
# One string (a CMake list would join its lines with ";"), lines under 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Pistaro reads the live telemetry of Automobilista 2 from shared memory,\n"
       "records every lap by distance, keeps the fastest valid lap as the reference\n"
       "and shows a small always-on-top overlay comparing throttle, brake and speed\n"
       "with it. Valid laps go to a local library and to the reporting site.\n"
       "On Linux the game runs under Proton: pistaro-proton, in the game's Steam\n"
       "launch options, runs pistaro-bridge.exe inside the game's prefix to bring\n"
       "the telemetry out to the Linux program.\n"
       "pistaro-site is the league site the laps are posted to: leaderboards,\n"
       "profiles, lap comparisons and reference laps for a league's pilots.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://pistaro.example")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "steam")
include(CPack)
