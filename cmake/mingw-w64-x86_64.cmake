# Cross-building for 64-bit Windows with Debian's mingw-w64 GCC (POSIX thread
# model, so std::thread and std::mutex work).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZORVAN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZORVAN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZORVAN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZORVAN_MINGW_PREFIX}-windres)

# Libraries and headers come from the mingw-w64 tree only; programs run here.
set(CMAKE_FIND_ROOT_PATH /usr/${ZORVAN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs (and GoogleTest's discovery) run under Wine.
find_program(ZORVAN_WINE NAMES wine wine64)
if(ZORVAN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZORVAN_WINE})
endif()
