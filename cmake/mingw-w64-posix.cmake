# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix thread model, so std::thread
# and std::mutex work). Programs without Qt link the MinGW runtime statically; programs that load
# the Qt DLLs share those DLLs' runtime instead (see below).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PISTARO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PISTARO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PISTARO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PISTARO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PISTARO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt for Windows, unpacked by scripts/test-windows under build/ (never committed). Its host tools
# (moc, rcc, uic) are the build machine's own Qt of the same version.
set(PISTARO_QT_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build/qt6-mingw" CACHE PATH
    "Qt 6 built for MinGW-w64")
if(EXISTS "${PISTARO_QT_PREFIX}/lib/cmake/Qt6")
  get_filename_component(PISTARO_QT_PREFIX "${PISTARO_QT_PREFIX}" ABSOLUTE)
  list(APPEND CMAKE_FIND_ROOT_PATH "${PISTARO_QT_PREFIX}")
  list(APPEND CMAKE_PREFIX_PATH "${PISTARO_QT_PREFIX}")
  set(QT_HOST_PATH /usr CACHE PATH "")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
endif()

# Programs without Qt carry libgcc, libstdc++ and winpthread inside the .exe. A program that loads
# the Qt DLLs sets the target property PISTARO_SHARED_RUNTIME and uses the runtime DLLs those were
# built against, so that the process holds one libstdc++. Set here, so that projects built alone
# with this toolchain (the bridge) link statically too.
add_link_options("$<$<NOT:$<BOOL:$<TARGET_PROPERTY:PISTARO_SHARED_RUNTIME>>>:-static>")

# RapidJSON is header-only: take the build machine's copy, staged in a folder of its own so that
# /usr/include (glibc's headers) never reaches the cross compiler.
get_property(_pistaro_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT _pistaro_in_try_compile AND EXISTS /usr/include/rapidjson/rapidjson.h)
  set(_pistaro_stage "${CMAKE_BINARY_DIR}/host-headers")
  file(MAKE_DIRECTORY "${_pistaro_stage}/include")
  if(NOT EXISTS "${_pistaro_stage}/include/rapidjson")
    file(CREATE_LINK /usr/include/rapidjson "${_pistaro_stage}/include/rapidjson" SYMBOLIC)
  endif()
  file(WRITE "${_pistaro_stage}/RapidJSONConfig.cmake"
       "set(RAPIDJSON_INCLUDE_DIRS \"${_pistaro_stage}/include\")\n")
  set(RapidJSON_DIR "${_pistaro_stage}" CACHE PATH "Staged RapidJSON for the Windows build")
endif()
