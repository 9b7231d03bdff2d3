# libsndfile for the Windows build, with the codecs it reads FLAC, Ogg
# Vorbis, Opus and MPEG through: each one Debian's own source package, of
# the version the Linux build loads (the i386 binary package named below)
# where that is installed, built with this build's mingw toolchain as a DLL
# (its own runtime linked in statically) without programs, documents,
# examples or tests. modhost.exe imports libsndfile.dll, and it the codec
# DLLs, so that a user can put another build of any in its place; the DLLs
# are copied beside the programs of the build (SNDFILE_DLLS) and packed,
# stripped, beside modhost.exe.
#
# The source packages come from apt or from a folder of source packages
# (DebianSource.cmake: an unpacked release source archive builds from its
# own debian-sources/, offline); the builds run once per build tree and set
# of source packages: a later configure finds the stamp and only imports
# the result. Each source package stays in sndfile-mingw/PACKAGE/download/
# (the .dsc and the tarballs it names), from where scripts/package puts it
# into the release's source archive.
#
# Defines the imported target SndFile::sndfile and SNDFILE_DLLS, the DLLs'
# paths, libsndfile.dll first.

include(DebianSource)

# The source packages, in the order they are built (each finds those before
# it). For each: the i386 binary package whose version to build, the build
# system (cmake, or autotools: autoreconf and configure, as Debian builds
# it), the folder of the sources its build starts from, its options, C
# flags of its own and (autotools) what make is given.
set(mingw_packages libogg flac libvorbis opus mpg123 lame libsndfile)

# Its CMake build names its DLL libogg.dll and, in the import library,
# ogg.dll; autotools, as Debian, names both libogg-0.dll.
set(libogg_binary libogg0)
set(libogg_build autotools)
set(libogg_options --disable-static --enable-shared)

set(flac_binary libflac12)
# No stack protector or fortified sources: with mingw they need libssp.
set(flac_options -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF
                 -DINSTALL_MANPAGES=OFF -DWITH_OGG=ON -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF)

# Its CMake build does not link with mingw (its .def files); autotools, as
# Debian.
set(libvorbis_binary libvorbis0a)
set(libvorbis_build autotools)
set(libvorbis_options --disable-static --enable-shared --disable-docs --disable-examples --disable-oggtest)

# Its release's CMake build lacks a file; autotools, as Debian, with
# Debian's options, less the stack protector (as for FLAC).
set(opus_binary libopus0)
set(opus_build autotools)
set(opus_options --disable-static --enable-shared --disable-doc --disable-extra-programs --disable-stack-protector
                 --enable-custom-modes)

set(mpg123_binary libmpg123-0)
set(mpg123_folder ports/cmake)
set(mpg123_options -DBUILD_PROGRAMS=OFF -DBUILD_LIBOUT123=OFF -DNETWORK=OFF)

# libsndfile's build takes MPEG only with an encoder beside the decoder.
set(lame_binary libmp3lame0)
set(lame_build autotools)
set(lame_options --disable-static --enable-shared --disable-frontend --disable-gtktest
                 --disable-analyzer-hooks)
# Its export list names lame_init_old, which it does not define: mingw's
# linker refuses that, so the DLL exports what the library defines.
set(lame_make "libmp3lame_la_LDFLAGS=-version-info 0:0 -no-undefined")

set(libsndfile_binary libsndfile1)
# mpg123 is built for 64-bit file offsets and names its calls for them
# (mpg123_seek_64): libsndfile, which does its own file I/O through the
# Windows API, includes its header so too.
set(libsndfile_cflags -D_FILE_OFFSET_BITS=64)
set(libsndfile_options -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=ON -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF
                       -DBUILD_TESTING=OFF -DBUILD_REGTEST=OFF -DENABLE_CPACK=OFF -DINSTALL_PKGCONFIG_MODULE=OFF)

set(sndfile_dir ${CMAKE_BINARY_DIR}/sndfile-mingw)
set(sndfile_install ${sndfile_dir}/install)
set(sndfile_stamp ${sndfile_install}/built-from.txt)
# Each DLL's link map, for the notices test (as for modhost.exe, in
# Packaging.cmake): ld names a map in a folder for its output.
set(sndfile_maps ${sndfile_dir}/maps)

set(sndfile_fetch "")
foreach(package ${mingw_packages})
  execute_process(COMMAND dpkg-query -W -f=\${source:Version} ${${package}_binary}:i386
                  OUTPUT_VARIABLE version RESULT_VARIABLE query ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(query EQUAL 0 AND version)
    list(APPEND sndfile_fetch ${package}=${version})
  else()
    list(APPEND sndfile_fetch ${package}) # the newest the archive has
  endif()
endforeach()
pelorin_debian_source(${sndfile_dir} ${sndfile_fetch})
# The stamp names every source package (by its .dsc's SHA-256, which pins
# every file of it), this recipe and the toolchain (whose flags they are
# built with), so that a change of any builds them all again: each is built
# against those before it.
set(sndfile_sources "")
foreach(package ${mingw_packages})
  list(APPEND sndfile_sources "${package} ${${package}_DSC_SHA256}")
endforeach()
file(MD5 ${CMAKE_CURRENT_LIST_FILE} sndfile_recipe)
file(MD5 ${CMAKE_TOOLCHAIN_FILE} sndfile_toolchain)
string(JOIN " " sndfile_wanted ${sndfile_sources} ${sndfile_recipe} ${sndfile_toolchain})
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

# Builds and installs one package of the list into sndfile_install (by the
# path sndfile_root, below), where the next finds it: CMake through a
# toolchain that adds the install to the places it searches, autotools with
# the same compiler; pkg-config sees only what is installed there.
function(sndfile_build package cores)
  set(source ${sndfile_root}/${package}/source)
  set(build ${sndfile_root}/${package}/build)
  set(logs ${sndfile_root}/${package})
  # The C flags of every build (a CMake build takes them as its first
  # CMAKE_C_FLAGS, its build type's after them): the names of its sources
  # in assertions and messages without the folder of this build tree, so
  # that a DLL is the same bytes wherever the tree is; and no fortified
  # sources, which need libssp with mingw (a build that adds them by itself
  # sees them set, and leaves them).
  string(JOIN " " cflags -O2 -D_FORTIFY_SOURCE=0 -ffile-prefix-map=${sndfile_root}/= ${${package}_cflags})
  set(env ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${sndfile_root}/install/lib/pkgconfig PKG_CONFIG_PATH= "CFLAGS=${cflags}")
  message(STATUS "libsndfile for mingw: building ${package}")
  if("${${package}_build}" STREQUAL "autotools")
    get_filename_component(compiler ${CMAKE_C_COMPILER} NAME)
    string(REGEX REPLACE "-gcc.*$" "" host ${compiler})
    sndfile_step("${package}: autoreconf" ${logs}/autoreconf.log autoreconf -fi ${source})
    file(MAKE_DIRECTORY ${build})
    sndfile_step("${package}: configuring" ${logs}/configure.log ${env} sh -c
                 "cd '${build}' && exec '${source}/configure' \"$@\"" configure
                 --host=${host} --prefix=${sndfile_root}/install CC=${CMAKE_C_COMPILER}
                 "LDFLAGS=-static-libgcc -Wl,--no-insert-timestamp -Wl,-Map=${sndfile_root}/maps/"
                 ${${package}_options})
    # make started in the folder by cd, not -C, so that PWD names it as the
    # builds see it and libtool's `cd DIR && pwd` gives that path again.
    sndfile_step("${package}: building" ${logs}/build.log sh -c "cd '${build}' && exec make \"$@\"" make
                 -j${cores} ${${package}_make})
    sndfile_step("${package}: installing" ${logs}/install.log sh -c "cd '${build}' && exec make install")
  else()
    set(folder ${source})
    if(${package}_folder)
      set(folder ${source}/${${package}_folder})
    endif()
    sndfile_step("${package}: configuring" ${logs}/configure.log
                 ${env} ${CMAKE_COMMAND} -S ${folder} -B ${build} -G ${CMAKE_GENERATOR}
                 -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
                 -DCMAKE_TOOLCHAIN_FILE=${sndfile_root}/toolchain.cmake
                 -DCMAKE_BUILD_TYPE=Release
                 -DCMAKE_SHARED_LINKER_FLAGS_RELEASE=-Wl,-Map=${sndfile_root}/maps/
                 -DCMAKE_INSTALL_PREFIX=${sndfile_root}/install
                 -DCMAKE_PREFIX_PATH=${sndfile_root}/install
                 -DBUILD_SHARED_LIBS=ON
                 ${${package}_options})
    sndfile_step("${package}: building" ${logs}/build.log ${CMAKE_COMMAND} --build ${build} --parallel ${cores})
    sndfile_step("${package}: installing" ${logs}/install.log ${CMAKE_COMMAND} --install ${build})
  endif()
endfunction()

if(NOT EXISTS ${sndfile_install}/lib/libsndfile.dll.a OR NOT sndfile_built STREQUAL sndfile_wanted)
  file(REMOVE_RECURSE ${sndfile_install} ${sndfile_maps})
  foreach(package ${mingw_packages})
    file(REMOVE_RECURSE ${sndfile_dir}/${package}/build)
  endforeach()
  file(MAKE_DIRECTORY ${sndfile_maps})
  # autotools refuses a build folder whose path holds a space or a quote,
  # and the flags above would split at a space: where the build tree's path
  # holds such a character, the builds see the tree through a link of a
  # plain name in /tmp (the DLLs name no folder of it either way).
  set(sndfile_root ${sndfile_dir})
  set(sndfile_link "")
  if(NOT sndfile_dir MATCHES "^[-+,./0-9:=@A-Z_a-z~]*$")
    string(MD5 sndfile_hash "${sndfile_dir}")
    string(SUBSTRING ${sndfile_hash} 0 12 sndfile_hash)
    set(sndfile_link /tmp/pelorin-${sndfile_hash})
    file(REMOVE ${sndfile_link}/sndfile-mingw)
    file(MAKE_DIRECTORY ${sndfile_link})
    file(CREATE_LINK ${sndfile_dir} ${sndfile_link}/sndfile-mingw SYMBOLIC)
    set(sndfile_root ${sndfile_link}/sndfile-mingw)
  endif()
  file(WRITE ${sndfile_dir}/toolchain.cmake "include(\"${CMAKE_TOOLCHAIN_FILE}\")\n"
                                            "list(APPEND CMAKE_FIND_ROOT_PATH ${sndfile_root}/install)\n")
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  if(cores GREATER 6)
    set(cores 6) # a shared machine: leave room for the rest of the build
  endif()
  foreach(package ${mingw_packages})
    sndfile_build(${package} ${cores})
  endforeach()
  if(sndfile_link)
    file(REMOVE ${sndfile_link}/sndfile-mingw)
    file(REMOVE_RECURSE ${sndfile_link})
  endif()
  # libsndfile's build leaves out, without failing, the codecs it does not
  # find: a build without them stops here.
  file(STRINGS ${sndfile_dir}/libsndfile/build/src/config.h codecs
       REGEX "^#define (HAVE_EXTERNAL_XIPH_LIBS|HAVE_MPEG) 1$")
  list(LENGTH codecs found)
  if(NOT found EQUAL 2)
    message(FATAL_ERROR "libsndfile for mingw: built without FLAC, Ogg and Opus or without MPEG (${codecs}); "
                        "see ${sndfile_dir}/libsndfile/configure.log")
  endif()
  file(WRITE ${sndfile_stamp} "${sndfile_wanted}\n")
endif()

find_package(SndFile CONFIG REQUIRED PATHS ${sndfile_install} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
get_target_property(sndfile_dll SndFile::sndfile IMPORTED_LOCATION_RELEASE)
# The DLLs libsndfile.dll loads, and those they load, that the install
# holds (a package's DLL libsndfile does not use, libvorbisfile.dll, stays).
set(SNDFILE_DLLS ${sndfile_dll})
set(sndfile_pending ${sndfile_dll})
while(sndfile_pending)
  list(POP_FRONT sndfile_pending dll)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${dll} OUTPUT_VARIABLE imports COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${imports}")
  foreach(import ${imports})
    string(REGEX REPLACE "^DLL Name: " "" import "${import}")
    set(path ${sndfile_install}/bin/${import})
    if(EXISTS ${path} AND NOT path IN_LIST SNDFILE_DLLS)
      list(APPEND SNDFILE_DLLS ${path})
      list(APPEND sndfile_pending ${path})
    endif()
  endforeach()
endwhile()
# Beside the programs of the build, where Windows (and Wine) looks for the
# DLLs a program imports, each with its link map.
foreach(dll ${SNDFILE_DLLS})
  get_filename_component(name ${dll} NAME)
  file(COPY ${dll} ${sndfile_maps}/${name}.map DESTINATION ${CMAKE_BINARY_DIR})
endforeach()
# And in the package, beside modhost.exe: program files (0755), stripped by
# `cmake --install --strip` as the targets are (with the toolchain's strip,
# which keeps the PE time stamp 0).
install(PROGRAMS ${SNDFILE_DLLS} DESTINATION .)
foreach(dll ${SNDFILE_DLLS})
  get_filename_component(name ${dll} NAME)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${name}\"
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR \"stripping ${name} failed\")
  endif()
endif()")
endforeach()
