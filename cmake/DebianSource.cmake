# Debian source packages that the Windows build compiles itself
# (MingwSndfile.cmake), fetched and unpacked by debian_source.py.
#
# PELORIN_DEBIAN_SOURCES names a folder of source packages (each a .dsc and
# the files it names) to take them from instead of apt: nothing is fetched,
# and dpkg-source checks every file against its .dsc as it unpacks. It
# defaults to the debian-sources/ folder of an unpacked release source
# archive, which holds each source package the release's build used, so
# that the archive builds the same libraries offline.
#
# pelorin_debian_source(PACKAGE VERSION WORK) unpacks PACKAGE into
# WORK/source, of VERSION (from apt; "" for the newest the archive has) or
# the one .dsc of PACKAGE in PELORIN_DEBIAN_SOURCES, and leaves the .dsc and
# its files in WORK/download. A later configure fetches again only when
# what it asks for changed. Sets PACKAGE_DSC (the .dsc), PACKAGE_DSC_SHA256
# (its SHA-256, which pins every file of the package) and PACKAGE_DEBIAN_VERSION
# in the caller's scope, and records the package for the release's source
# archive and the Windows README (Packaging.cmake).
if(EXISTS ${CMAKE_SOURCE_DIR}/debian-sources)
  set(pelorin_debian_sources_default ${CMAKE_SOURCE_DIR}/debian-sources)
else()
  set(pelorin_debian_sources_default "")
endif()
set(PELORIN_DEBIAN_SOURCES "${pelorin_debian_sources_default}" CACHE PATH
    "A folder of Debian source packages (.dsc and files) to build from instead of fetching with apt")

function(pelorin_debian_source package version work)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(script ${CMAKE_SOURCE_DIR}/cmake/debian_source.py)
  if(PELORIN_DEBIAN_SOURCES)
    file(GLOB local ${PELORIN_DEBIAN_SOURCES}/${package}_*.dsc)
    list(LENGTH local found)
    if(NOT found EQUAL 1)
      message(FATAL_ERROR "${package}: expected one ${package}_*.dsc in ${PELORIN_DEBIAN_SOURCES}, found ${found}")
    endif()
    file(SHA256 ${local} local_sha256)
    set(request "local ${local_sha256}")
    set(command ${Python3_EXECUTABLE} ${script} --from ${PELORIN_DEBIAN_SOURCES} ${work} ${package})
  else()
    set(request "apt ${version}")
    set(command ${Python3_EXECUTABLE} ${script} ${work} ${package} ${version})
  endif()
  set(requested "")
  if(EXISTS ${work}/download/requested.txt)
    file(READ ${work}/download/requested.txt requested)
  endif()
  file(GLOB dsc ${work}/download/${package}_*.dsc)
  list(LENGTH dsc dscs)
  if(NOT requested STREQUAL request OR NOT dscs EQUAL 1 OR NOT EXISTS ${work}/source)
    if(PELORIN_DEBIAN_SOURCES)
      message(STATUS "${package}: Debian's source package from ${PELORIN_DEBIAN_SOURCES}")
    else()
      message(STATUS "${package}: fetching Debian's source package ${package} ${version}")
    endif()
    file(REMOVE_RECURSE ${work}/download ${work}/source)
    file(MAKE_DIRECTORY ${work})
    execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${package}: getting the source package failed (${result}):\n${out}")
    endif()
    file(WRITE ${work}/download/requested.txt "${request}")
    file(GLOB dsc ${work}/download/${package}_*.dsc)
  endif()
  file(SHA256 ${dsc} sha256)
  file(STRINGS ${dsc} version_line REGEX "^Version: ")
  string(REGEX REPLACE "^Version: *" "" debian_version "${version_line}")
  set(${package}_DSC ${dsc} PARENT_SCOPE)
  set(${package}_DSC_SHA256 ${sha256} PARENT_SCOPE)
  set(${package}_DEBIAN_VERSION ${debian_version} PARENT_SCOPE)
  set_property(GLOBAL APPEND PROPERTY PELORIN_DEBIAN_SOURCE_PACKAGES "${package} ${debian_version}")
  set_property(GLOBAL APPEND PROPERTY PELORIN_DEBIAN_SOURCE_DSCS ${dsc})
endfunction()
