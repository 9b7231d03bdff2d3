# The release package of a build, made by CPack (cpack --preset linux|win32,
# or scripts/package for both): the module library, modhost, the README and
# the docs with the example patches, in one folder named for the version.
#   pelorin-VERSION-win32.zip          pelorin.dll, modhost.exe (static: no other DLL)
#   pelorin-VERSION-linux-i386.tar.gz  pelorin.so, modhost
if(NOT PELORIN_TOOLS)
  return()
endif()

# Installed as targets so that CPack strips them; the DLL's import library
# is no part of the package.
install(TARGETS pelorin modhost RUNTIME DESTINATION . LIBRARY DESTINATION .
        ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs DESTINATION .)

set(CPACK_PACKAGE_NAME pelorin)
set(CPACK_PACKAGE_VENDOR "Pelorin")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Pelorin, a sixteen-step sequencer module, and modhost")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME pelorin-${PROJECT_VERSION}-win32)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME pelorin-${PROJECT_VERSION}-linux-i386)
endif()
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON) # the debug information stays in the build tree
include(CPack)
