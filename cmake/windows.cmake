# The Windows cross build (toolchain: cmake/mingw-w64-x86_64.cmake): the
# shell's core with the system's own facilities, the Win32 + WebView2 backend,
# the executable with its resources, and the tests that run under Wine.
if(ZORVAN_SANITIZE)
  message(FATAL_ERROR "ZORVAN_SANITIZE: the mingw-w64 toolchain has no sanitizer runtimes")
endif()

add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
# Every program is one file: no C++ runtime or threads DLL beside it.
add_link_options(-static)
find_package(Threads REQUIRED)
enable_language(RC)

# nlohmann-json is header-only: the build machine's copy, seen through a
# folder of its own so that no other header of the build machine is found.
set(ZORVAN_NLOHMANN_DIR "/usr/include/nlohmann" CACHE PATH "The nlohmann-json headers (the nlohmann folder)")
if(NOT EXISTS "${ZORVAN_NLOHMANN_DIR}/json.hpp")
  message(FATAL_ERROR "nlohmann-json not found at ${ZORVAN_NLOHMANN_DIR} (Debian package nlohmann-json3-dev)")
endif()
file(COPY "${ZORVAN_NLOHMANN_DIR}" DESTINATION "${CMAKE_BINARY_DIR}/host-headers")
add_library(zorvan_nlohmann_json INTERFACE)
target_include_directories(zorvan_nlohmann_json SYSTEM INTERFACE "${CMAKE_BINARY_DIR}/host-headers")
add_library(nlohmann_json::nlohmann_json ALIAS zorvan_nlohmann_json)

add_subdirectory(src/url)
add_subdirectory(src)
add_subdirectory(src/platform/memory)
add_subdirectory(src/platform/win32)

if(ZORVAN_WITH_TESTS)
  enable_testing()
  # GoogleTest from the sources Debian ships, built with the cross compiler.
  set(ZORVAN_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources (Debian package googletest)")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory("${ZORVAN_GTEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  add_subdirectory(tests/win32)
endif()
