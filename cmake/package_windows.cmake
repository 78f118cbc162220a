# The portable Windows folder and its zip (cmake --build --preset windows --target package):
# pistaro.exe, pistaro-sim.exe, the Qt DLLs and plugins that pistaro.exe loads, the MinGW runtime
# DLLs that those Qt DLLs were linked against, and LEIA-ME.txt. Laps are written beside the exe.
if(NOT PISTARO_PACKAGED)
  message(WARNING "The Windows package is meant for PISTARO_PACKAGED=ON (data beside the exe).")
endif()

install(TARGETS pistaro RUNTIME DESTINATION . COMPONENT pistaro)
if(TARGET pistaro-sim)
  install(TARGETS pistaro-sim RUNTIME DESTINATION . COMPONENT pistaro)
endif()

if(PISTARO_GUI)
  # Only what the overlay, the dialog and the message boxes load: no image formats (the program
  # reads no pictures), no offscreen or minimal platform (tests only).
  set(_qt_bin "${PISTARO_QT_PREFIX}/bin")
  set(_qt_plugins "${PISTARO_QT_PREFIX}/plugins")
  install(FILES "${_qt_bin}/Qt6Core.dll" "${_qt_bin}/Qt6Gui.dll" "${_qt_bin}/Qt6Widgets.dll"
          DESTINATION . COMPONENT pistaro)
  install(FILES "${_qt_plugins}/platforms/qwindows.dll" DESTINATION platforms COMPONENT pistaro)
  # The native look of the pilot dialog and its buttons.
  install(FILES "${_qt_plugins}/styles/qwindowsvistastyle.dll" DESTINATION styles
          COMPONENT pistaro)

  # The runtime the Qt DLLs were built against (pistaro.exe uses the same one).
  set(PISTARO_MINGW_RUNTIME_DLLS "")
  foreach(dll libgcc_s_seh-1.dll libstdc++-6.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND PISTARO_MINGW_RUNTIME_DLLS "${_path}")
  endforeach()
  find_file(PISTARO_WINPTHREAD_DLL libwinpthread-1.dll
            PATHS /usr/${PISTARO_MINGW_TRIPLE}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  list(APPEND PISTARO_MINGW_RUNTIME_DLLS "${PISTARO_WINPTHREAD_DLL}")
  foreach(dll IN LISTS PISTARO_MINGW_RUNTIME_DLLS)
    if(NOT EXISTS "${dll}")
      message(FATAL_ERROR "MinGW runtime DLL not found: ${dll}")
    endif()
  endforeach()
  install(FILES ${PISTARO_MINGW_RUNTIME_DLLS} DESTINATION . COMPONENT pistaro)
endif()

# Debian's MinGW runtime DLLs carry their symbols (libstdc++-6.dll is 23 MB of it): the package
# holds only what runs.
install(CODE "
  file(GLOB_RECURSE _binaries \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.dll\"
                             \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.exe\")
  foreach(_binary IN LISTS _binaries)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${_binary}\"
                    RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR \"cannot strip \${_binary}\")
    endif()
  endforeach()" COMPONENT pistaro)

# The read-me with Windows line ends, so that every editor shows its lines.
file(READ "${PROJECT_SOURCE_DIR}/packaging/windows/LEIA-ME.txt" _readme)
string(REPLACE "\n" "\r\n" _readme "${_readme}")
file(WRITE "${CMAKE_BINARY_DIR}/package/LEIA-ME.txt" "${_readme}")
install(FILES "${CMAKE_BINARY_DIR}/package/LEIA-ME.txt" DESTINATION . COMPONENT pistaro)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME pistaro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "pistaro-${PROJECT_VERSION}-win64")
# One folder in the zip, pistaro-<version>-win64/, that the user unpacks and runs from.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_ALL pistaro)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(CPACK_OUTPUT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackConfig.cmake")
include(CPack)
