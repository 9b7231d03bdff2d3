# What a release package of a build holds, as install rules; scripts/package
# installs them into a folder named for the version and packs that folder
# with fixed metadata (cmake/release_archive.py), so that one commit gives
# the same bytes on every packaging:
#   pelorin-VERSION-win32.zip          pelorin.dll, modhost.exe, libsndfile.dll (which modhost.exe imports)
#   pelorin-VERSION-linux-i386.tar.gz  pelorin.so, modhost
# and in both the licence, the third-party notices, the changelog, a README
# for the system (in the zip with where the sources of the libraries built
# from Debian's source packages are) and the docs with the example patches.
if(NOT PELORIN_TOOLS)
  return()
endif()

# Installed as targets so that `cmake --install --strip` strips them; the
# DLL's import library is no part of the package.
install(TARGETS pelorin modhost RUNTIME DESTINATION . LIBRARY DESTINATION .
        ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)
# The licence, the notices and the changelog: in the zip with Windows line
# ends (Notepad and the like read them), as they are in the tarball. The
# Windows install writes them from the tree each time (a copy made at
# configure time would make the files configure dependencies, whose times
# then decide when the build configures again).
set(crlf_install [=[
file(READ "@text_source@" content)
string(REPLACE "\r\n" "\n" content "${content}")
string(REPLACE "\n" "\r\n" content "${content}")
message(STATUS "Installing (Windows line ends): $ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@text@")
file(WRITE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@text@" "${content}")
]=])
foreach(text LICENSE THIRD-PARTY-NOTICES.txt CHANGELOG.md)
  if(WIN32)
    set(text_source ${CMAKE_SOURCE_DIR}/${text})
    string(CONFIGURE "${crlf_install}" code @ONLY)
    install(CODE "${code}")
  else()
    install(FILES ${CMAKE_SOURCE_DIR}/${text} DESTINATION .)
  endif()
endforeach()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs DESTINATION .)

# The Debian source packages the Windows binaries were built from
# (DebianSource.cmake): scripts/package puts each .dsc named in
# package/debian-sources.txt, with its files, into the source archive, and
# the Windows README says where their sources are.
get_property(debian_dscs GLOBAL PROPERTY PELORIN_DEBIAN_SOURCE_DSCS)
get_property(debian_packages GLOBAL PROPERTY PELORIN_DEBIAN_SOURCE_PACKAGES)
string(REPLACE ";" "\n" debian_dsc_lines "${debian_dscs}")
file(WRITE ${CMAKE_BINARY_DIR}/package/debian-sources.txt "${debian_dsc_lines}\n")
# The list's own line ends are the Windows README's (configure_file turns
# only the template's).
set(PELORIN_DEBIAN_SOURCE_LIST "")
foreach(entry ${debian_packages})
  string(REPLACE " " ";" entry "${entry}")
  list(GET entry 0 package)
  list(GET entry 1 version)
  if(PELORIN_DEBIAN_SOURCE_LIST)
    string(APPEND PELORIN_DEBIAN_SOURCE_LIST "\r\n")
  endif()
  string(APPEND PELORIN_DEBIAN_SOURCE_LIST
         "  ${package} ${version}\r\n      https://snapshot.debian.org/package/${package}/${version}/")
endforeach()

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
