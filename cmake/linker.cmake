# Executables link with LLVM's lld when it is installed: it links a test
# program of ours (some 100 MB of static archives) in about a quarter of
# the time GNU ld takes, and a cold build links some thirty of them and
# the benchmarks some forty more. The program, and the benchmark drivers
# that measure its start, keep the system's linker (see
# zelto_link_as_the_program in cli/): Debian 12's lld cannot pack relative
# relocations in the form glibc loads.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" ZELTO_LINKER_LLD)

# zelto_choose_linker(target): called for each executable of ours.
function(zelto_choose_linker target)
  if(ZELTO_LINKER_LLD)
    target_link_options(${target} PRIVATE
      $<$<NOT:$<BOOL:$<TARGET_PROPERTY:ZELTO_LINKED_AS_THE_PROGRAM>>>:-fuse-ld=lld>)
  endif()
endfunction()
