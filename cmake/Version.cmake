# The build's version, from project(VERSION) in the top CMakeLists.txt, as a
# generated header, pelorin_version.h, that every target of the build can
# include (the module's sources are compiled by more than one target). The
# module's identity carries it as one whole number, so the project's version
# has a single component.
if(NOT PROJECT_VERSION MATCHES "^[0-9]+$")
  message(FATAL_ERROR "the project's VERSION must be one whole number (the module's identity holds one): ${PROJECT_VERSION}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/generated/pelorin_version.h @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)
