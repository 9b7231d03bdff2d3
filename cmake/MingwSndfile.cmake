# libsndfile for the Windows build: Debian's own source package, of the
# version the Linux build links (libsndfile1:i386) where that is installed,
# built with this build's mingw toolchain as a DLL (libsndfile.dll, its
# own runtime linked in statically) without external codecs, programs,
# examples or tests. modhost.exe imports it, so that a user can put another
# build of the library in its place; the DLL is copied beside the programs
# of the build (SNDFILE_DLL) and packed, stripped, beside modhost.exe. The
# source package comes from apt or from a folder of source packages
# (DebianSource.cmake: an unpacked release source archive builds from its
# own debian-sources/, offline); the build runs once per build tree and
# source package: a later configure finds the stamp and only imports the
# result.
#
# Defines the imported target SndFile::sndfile and SNDFILE_DLL, the DLL's
# path. The source package stays in sndfile-mingw/download/ (the .dsc and
# the tarballs it names), from where scripts/package puts it into the
# release's source archive.
include(DebianSource)
set(sndfile_dir ${CMAKE_BINARY_DIR}/sndfile-mingw)
set(sndfile_install ${sndfile_dir}/install)
set(sndfile_stamp ${sndfile_install}/built-from.txt)

execute_process(COMMAND dpkg-query -W -f=\${source:Version} libsndfile1:i386
                OUTPUT_VARIABLE sndfile_version RESULT_VARIABLE sndfile_query ERROR_QUIET
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT sndfile_query EQUAL 0)
  set(sndfile_version "") # the newest the archive has
endif()
pelorin_debian_source(libsndfile "${sndfile_version}" ${sndfile_dir})
# The stamp names the source package (by its .dsc's SHA-256, which pins
# every file of it), this recipe and the toolchain (whose flags it builds
# with), so that a change of any builds the library again.
file(MD5 ${CMAKE_CURRENT_LIST_FILE} sndfile_recipe)
file(MD5 ${CMAKE_TOOLCHAIN_FILE} sndfile_toolchain)
set(sndfile_wanted "libsndfile ${libsndfile_DSC_SHA256} ${sndfile_recipe} ${sndfile_toolchain}")
set(sndfile_built "")
if(EXISTS ${sndfile_stamp})
  file(READ ${sndfile_stamp} sndfile_built)
  string(STRIP "${sndfile_built}" sndfile_built)
endif()

function(sndfile_step what log)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_FILE ${log} ERROR_FILE ${log}.err)
  if(NOT result EQUAL 0)
    file(READ ${log} out)
    file(READ ${log}.err err)
    message(FATAL_ERROR "libsndfile for mingw: ${what} failed (${result}):\n${out}\n${err}")
  endif()
endfunction()

if(NOT EXISTS ${sndfile_install}/lib/libsndfile.dll.a OR NOT sndfile_built STREQUAL sndfile_wanted)
  file(REMOVE_RECURSE ${sndfile_dir}/build ${sndfile_install})
  message(STATUS "libsndfile for mingw: building a DLL")
  sndfile_step("configuring" ${sndfile_dir}/configure.log
               ${CMAKE_COMMAND} -S ${sndfile_dir}/source -B ${sndfile_dir}/build -G ${CMAKE_GENERATOR}
               -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
               -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
               -DCMAKE_BUILD_TYPE=Release
               # Its link map, for the notices test, as for modhost.exe (Packaging.cmake);
               # the link runs in build/, and a path relative to it holds no space.
               -DCMAKE_SHARED_LINKER_FLAGS_RELEASE=-Wl,-Map=../libsndfile.dll.map
               -DCMAKE_INSTALL_PREFIX=${sndfile_install}
               -DBUILD_SHARED_LIBS=ON
               -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF
               -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_REGTEST=OFF
               -DENABLE_CPACK=OFF -DINSTALL_PKGCONFIG_MODULE=OFF)
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  if(cores GREATER 6)
    set(cores 6) # a shared machine: leave room for the rest of the build
  endif()
  sndfile_step("building" ${sndfile_dir}/build.log ${CMAKE_COMMAND} --build ${sndfile_dir}/build --parallel ${cores})
  sndfile_step("installing" ${sndfile_dir}/install.log ${CMAKE_COMMAND} --install ${sndfile_dir}/build)
  file(WRITE ${sndfile_stamp} "${sndfile_wanted}\n")
endif()

find_package(SndFile CONFIG REQUIRED PATHS ${sndfile_install} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
get_target_property(SNDFILE_DLL SndFile::sndfile IMPORTED_LOCATION_RELEASE)
# Beside the programs of the build, where Windows (and Wine) looks for the
# DLLs a program imports.
file(COPY ${SNDFILE_DLL} ${sndfile_dir}/libsndfile.dll.map DESTINATION ${CMAKE_BINARY_DIR})
# And in the package, beside modhost.exe: a program file (0755), stripped
# by `cmake --install --strip` as the targets are (with the toolchain's
# strip, which keeps the PE time stamp 0).
install(PROGRAMS ${SNDFILE_DLL} DESTINATION .)
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/libsndfile.dll\"
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR \"stripping libsndfile.dll failed\")
  endif()
endif()")
