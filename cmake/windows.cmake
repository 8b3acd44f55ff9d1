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

# The WebView2 SDK (headers and the loader DLL), restored from NuGet into
# the build folder by the dotnet CLI.
set(ZORVAN_WEBVIEW2_DIR "" CACHE PATH "The WebView2 SDK's build/native folder (empty: restored into the build)")
if(NOT ZORVAN_WEBVIEW2_DIR)
  set(webview2_version 1.0.4314.35)
  set(nuget_dir "${CMAKE_BINARY_DIR}/nuget")
  set(ZORVAN_WEBVIEW2_DIR "${nuget_dir}/microsoft.web.webview2/${webview2_version}/build/native")
  if(NOT EXISTS "${ZORVAN_WEBVIEW2_DIR}/include/WebView2.h")
    find_program(DOTNET dotnet REQUIRED)
    message(STATUS "Restoring Microsoft.Web.WebView2 ${webview2_version}")
    execute_process(
      COMMAND "${DOTNET}" restore "${CMAKE_SOURCE_DIR}/cmake/webview2/webview2-sdk.csproj"
              --packages "${nuget_dir}" -p:WebView2Version=${webview2_version}
              "-p:BaseIntermediateOutputPath=${CMAKE_BINARY_DIR}/nuget-obj/"
              "-p:MSBuildProjectExtensionsPath=${CMAKE_BINARY_DIR}/nuget-obj/"
      RESULT_VARIABLE restored OUTPUT_QUIET)
    if(NOT restored EQUAL 0 OR NOT EXISTS "${ZORVAN_WEBVIEW2_DIR}/include/WebView2.h")
      message(FATAL_ERROR "The WebView2 SDK (Microsoft.Web.WebView2 ${webview2_version}) could not be restored")
    endif()
  endif()
endif()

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
