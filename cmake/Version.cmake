# The build's version, from project(VERSION) in the top CMakeLists.txt, as a
# generated header: pelorin_version.h through the interface target
# pelorin_version. The module's identity carries it as one whole number, so
# the project's version has a single component.
if(NOT PROJECT_VERSION MATCHES "^[0-9]+$")
  message(FATAL_ERROR "the project's VERSION must be one whole number (the module's identity holds one): ${PROJECT_VERSION}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/generated/pelorin_version.h @ONLY)
add_library(pelorin_version INTERFACE)
target_include_directories(pelorin_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
