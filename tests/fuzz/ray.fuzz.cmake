# The ray driver over the Raylink card model: received fragment chains and card events
# (ray_recv_fuzz), user requests with card faults between them (ray_ioctl_fuzz). One
# harness object serves both; the program's name picks the input's meaning.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
foreach(t ray_recv_fuzz ray_ioctl_fuzz)
  vorlix_fuzz_target(${t} KERNEL
    SOURCES ${VORLIX_ROOT}/tests/fuzz/ray_fuzz_harness.cc ${VORLIX_ROOT}/sys/dev/pcmcia/if_ray.cc
      ${VORLIX_ROOT}/sys/net/if_media.cc ${VORLIX_ROOT}/sim/dev/raylink.cc ${VORLIX_ROOT}/sim/dev/i82365.cc
      ${VORLIX_ROOT}/sim/dev/isa.cc ${VORLIX_ROOT}/sim/dev/address_map.cc ${net_fuzz_src}
    INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz ${VORLIX_ROOT}/sim ${VORLIX_ROOT})
endforeach()
