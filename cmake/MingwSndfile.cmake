# libsndfile for the Windows build: Debian's own source package, of the
# version the Linux build links (libsndfile1:i386) where that is installed,
# built with this build's mingw toolchain as a DLL (libsndfile.dll, its
# own runtime linked in statically) without external codecs, programs,
# examples or tests. modhost.exe imports it, so that a user can put another
# build of the library in its place; the DLL is copied beside the programs
# of the build (SNDFILE_DLL) and packed beside modhost.exe. The fetch (see
# debian_source.py: a private sources list and private apt indexes under the
# build tree, checked by apt against the archive's signed index) and the
# build run once per build tree; a later configure finds the stamp and only
# imports the result.
#
# Defines the imported target SndFile::sndfile and SNDFILE_DLL, the DLL's
# path. The source package stays in sndfile-mingw/download/ (the .dsc and
# the tarballs it names), from where scripts/package puts it into the
# release's source archive.
set(sndfile_dir ${CMAKE_BINARY_DIR}/sndfile-mingw)
set(sndfile_install ${sndfile_dir}/install)
set(sndfile_stamp ${sndfile_install}/built-from.txt)

execute_process(COMMAND dpkg-query -W -f=\${source:Version} libsndfile1:i386
                OUTPUT_VARIABLE sndfile_version RESULT_VARIABLE sndfile_query ERROR_QUIET
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT sndfile_query EQUAL 0)
  set(sndfile_version "") # the newest the archive has
endif()
# The stamp names the version, this recipe and the toolchain (whose flags it
# builds with), so that a change of any builds the library again.
file(MD5 ${CMAKE_CURRENT_LIST_FILE} sndfile_recipe)
file(MD5 ${CMAKE_TOOLCHAIN_FILE} sndfile_toolchain)
set(sndfile_wanted "libsndfile ${sndfile_version} ${sndfile_recipe} ${sndfile_toolchain}")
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
  message(STATUS "libsndfile for mingw: fetching Debian's source package libsndfile ${sndfile_version}")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  file(REMOVE_RECURSE ${sndfile_dir}/build ${sndfile_install} ${sndfile_dir}/download)
  file(MAKE_DIRECTORY ${sndfile_dir})
  sndfile_step("fetching the source package" ${sndfile_dir}/fetch.log
               ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/debian_source.py ${sndfile_dir} libsndfile
               ${sndfile_version})
  message(STATUS "libsndfile for mingw: building a DLL")
  sndfile_step("configuring" ${sndfile_dir}/configure.log
               ${CMAKE_COMMAND} -S ${sndfile_dir}/source -B ${sndfile_dir}/build -G ${CMAKE_GENERATOR}
               -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
               -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
               -DCMAKE_BUILD_TYPE=Release
               # Its link map, for the notices test, as for modhost.exe (Packaging.cmake).
               -DCMAKE_SHARED_LINKER_FLAGS_RELEASE=-Wl,-Map=${sndfile_dir}/libsndfile.dll.map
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
# And in the package, beside modhost.exe.
install(FILES ${SNDFILE_DLL} DESTINATION .)
