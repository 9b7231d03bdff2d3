# The libraries modhost's rooms build on, found once for all of them.
#
# CLI11 and nlohmann-json are header-only Debian packages under /usr/include.
# The Windows toolchain searches only its own tree, so for it the two header
# directories are linked into the build tree and added from there; adding
# /usr/include itself would put the Linux C headers first.
# pelorin_system_headers(target) gives a target those headers.
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(PELORIN_THIRD_PARTY_HEADERS ${CMAKE_BINARY_DIR}/third_party)
  file(MAKE_DIRECTORY ${PELORIN_THIRD_PARTY_HEADERS})
  foreach(dir CLI nlohmann)
    if(NOT EXISTS ${PELORIN_THIRD_PARTY_HEADERS}/${dir})
      file(CREATE_LINK /usr/include/${dir} ${PELORIN_THIRD_PARTY_HEADERS}/${dir} SYMBOLIC)
    endif()
  endforeach()
else()
  set(PELORIN_THIRD_PARTY_HEADERS "")
endif()

function(pelorin_system_headers target)
  if(PELORIN_THIRD_PARTY_HEADERS)
    target_include_directories(${target} SYSTEM PUBLIC ${PELORIN_THIRD_PARTY_HEADERS})
  endif()
endfunction()

# libsndfile: the i386 Debian package on Linux, and on Windows a build of
# Debian's source package (MingwSndfile). PELORIN_SNDFILE is the target.
if(CMAKE_CROSSCOMPILING AND WIN32)
  include(MingwSndfile)
  set(PELORIN_SNDFILE SndFile::sndfile)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
  set(PELORIN_SNDFILE PkgConfig::SNDFILE)
endif()
