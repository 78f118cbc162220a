# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix thread model, so std::thread
# and std::mutex work). Programs link statically and run under Wine or Windows with no extra DLLs.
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

# libgcc, libstdc++ and winpthread go into each .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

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
