# Where and how a tree was built leaves nothing of itself in the packaged
# binaries. Stripping removes the debug information, which names the
# directories of the build, but not the build ID that the GNU linker
# computes over the whole file, debug information included: a build in
# another directory (or one whose objects ccache took from another
# directory) would then differ in those 20 bytes. The ELF binaries carry no
# build ID; nothing here looks one up. (The PE linker writes no build ID;
# its time stamp is left out in the toolchain file.)
if(NOT WIN32)
  add_link_options(LINKER:--build-id=none)
endif()
