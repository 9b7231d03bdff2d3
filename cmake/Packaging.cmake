# What a release package of a build holds, as install rules; scripts/package
# installs them into a folder named for the version and packs that folder
# with fixed metadata (cmake/release_archive.py), so that one commit gives
# the same bytes on every packaging:
#   pelorin-VERSION-win32.zip          pelorin.dll, modhost.exe, libsndfile.dll (which modhost.exe imports)
#   pelorin-VERSION-linux-i386.tar.gz  pelorin.so, modhost
# and in both the licence, the third-party notices, the changelog, a README
# for the system and the docs with the example patches.
if(NOT PELORIN_TOOLS)
  return()
endif()

# Installed as targets so that `cmake --install --strip` strips them; the
# DLL's import library is no part of the package.
install(TARGETS pelorin modhost RUNTIME DESTINATION . LIBRARY DESTINATION .
        ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt
              ${CMAKE_SOURCE_DIR}/CHANGELOG.md DESTINATION .)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs DESTINATION .)

# The package's README, for the system it is for: README.txt with Windows
# line ends in the zip, README for the tarball. The repository's README.md,
# which is about building, stays out.
if(WIN32)
  set(package_readme ${CMAKE_BINARY_DIR}/package/README.txt)
  configure_file(${CMAKE_SOURCE_DIR}/package/README-win32.txt ${package_readme} @ONLY NEWLINE_STYLE CRLF)
  set(PELORIN_PACKAGE_NAME pelorin-${PROJECT_VERSION}-win32)
else()
  set(package_readme ${CMAKE_BINARY_DIR}/package/README)
  configure_file(${CMAKE_SOURCE_DIR}/package/README-linux.txt ${package_readme} @ONLY NEWLINE_STYLE LF)
  set(PELORIN_PACKAGE_NAME pelorin-${PROJECT_VERSION}-linux-i386)
endif()
install(FILES ${package_readme} DESTINATION .)
# scripts/package reads the name from here.
file(WRITE ${CMAKE_BINARY_DIR}/package/name.txt "${PELORIN_PACKAGE_NAME}\n")

# Each shipped binary's link map, beside it (pelorin.dll.map, modhost.map):
# tests/release/notices_test.py reads from it what the link took code from.
foreach(target pelorin modhost)
  target_link_options(${target} PRIVATE "-Wl,-Map=$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_NAME:${target}>.map")
endforeach()
