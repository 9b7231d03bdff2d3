# Debian source packages that the Windows build compiles itself
# (MingwSndfile.cmake), fetched and unpacked by debian_source.py.
#
# PELORIN_DEBIAN_SOURCES names a folder of source packages (each a .dsc and
# the files it names) to take them from instead of apt: nothing is fetched,
# and every file is checked against its .dsc before it is unpacked. It
# defaults to the debian-sources/ folder of an unpacked release source
# archive, which holds each source package the release's build used, so
# that the archive builds the same libraries offline.
#
# pelorin_debian_source(WORK PACKAGE[=VERSION]...) unpacks each PACKAGE into
# WORK/PACKAGE/source, of VERSION (from apt; without one, the newest the
# archive has) or the one .dsc of PACKAGE in PELORIN_DEBIAN_SOURCES, and
# leaves the .dsc and its files in WORK/PACKAGE/download. The packages to
# fetch are fetched together (apt's index updated once); a later configure
# fetches again only those whose request changed. Sets PACKAGE_DSC (the
# .dsc), PACKAGE_DSC_SHA256 (its SHA-256, which pins every file of the
# package) and PACKAGE_DEBIAN_VERSION in the caller's scope for each, and
# records each package for the release's source archive and the Windows
# README (Packaging.cmake).
if(EXISTS ${CMAKE_SOURCE_DIR}/debian-sources)
  set(pelorin_debian_sources_default ${CMAKE_SOURCE_DIR}/debian-sources)
else()
  set(pelorin_debian_sources_default "")
endif()
set(PELORIN_DEBIAN_SOURCES "${pelorin_debian_sources_default}" CACHE PATH
    "A folder of Debian source packages (.dsc and files) to build from instead of fetching with apt")

function(pelorin_debian_source work)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(fetch "")
  set(packages "")
  foreach(wanted ${ARGN})
    string(REGEX REPLACE "=.*$" "" package "${wanted}")
    set(version "")
    if(wanted MATCHES "=(.*)$")
      set(version "${CMAKE_MATCH_1}")
    endif()
    list(APPEND packages ${package})
    if(PELORIN_DEBIAN_SOURCES)
      file(GLOB local ${PELORIN_DEBIAN_SOURCES}/${package}_*.dsc)
      list(LENGTH local found)
      if(NOT found EQUAL 1)
        message(FATAL_ERROR "${package}: expected one ${package}_*.dsc in ${PELORIN_DEBIAN_SOURCES}, found ${found}")
      endif()
      file(SHA256 ${local} local_sha256)
      set(request_${package} "local ${local_sha256}")
      set(argument_${package} ${package})
    else()
      set(request_${package} "apt ${version}")
      set(argument_${package} ${wanted})
    endif()
    set(requested "")
    if(EXISTS ${work}/${package}/requested.txt)
      file(READ ${work}/${package}/requested.txt requested)
    endif()
    file(GLOB dsc ${work}/${package}/download/${package}_*.dsc)
    list(LENGTH dsc dscs)
    if(NOT requested STREQUAL request_${package} OR NOT dscs EQUAL 1 OR NOT EXISTS ${work}/${package}/source)
      list(APPEND fetch ${package})
    endif()
  endforeach()

  if(fetch)
    set(arguments "")
    foreach(package ${fetch})
      list(APPEND arguments ${argument_${package}})
      file(REMOVE_RECURSE ${work}/${package}/download ${work}/${package}/source ${work}/${package}/requested.txt)
    endforeach()
    string(JOIN " " names ${fetch})
    if(PELORIN_DEBIAN_SOURCES)
      message(STATUS "Debian's source packages from ${PELORIN_DEBIAN_SOURCES}: ${names}")
      set(from --from ${PELORIN_DEBIAN_SOURCES})
    else()
      string(JOIN " " asked ${arguments})
      message(STATUS "fetching Debian's source packages ${asked}")
      set(from "")
    endif()
    file(MAKE_DIRECTORY ${work})
    execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/debian_source.py ${from} ${work}
                            ${arguments}
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "getting the source packages ${names} failed (${result}):\n${out}")
    endif()
    foreach(package ${fetch})
      file(WRITE ${work}/${package}/requested.txt "${request_${package}}")
    endforeach()
  endif()

  foreach(package ${packages})
    file(GLOB dsc ${work}/${package}/download/${package}_*.dsc)
    file(SHA256 ${dsc} sha256)
    file(STRINGS ${dsc} version_line REGEX "^Version: ")
    string(REGEX REPLACE "^Version: *" "" debian_version "${version_line}")
    set(${package}_DSC ${dsc} PARENT_SCOPE)
    set(${package}_DSC_SHA256 ${sha256} PARENT_SCOPE)
    set(${package}_DEBIAN_VERSION ${debian_version} PARENT_SCOPE)
    set_property(GLOBAL APPEND PROPERTY PELORIN_DEBIAN_SOURCE_PACKAGES "${package} ${debian_version}")
    set_property(GLOBAL APPEND PROPERTY PELORIN_DEBIAN_SOURCE_DSCS ${dsc})
  endforeach()
endfunction()
