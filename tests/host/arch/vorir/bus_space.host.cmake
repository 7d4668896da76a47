vorlix_host_test(vorir_bus_space_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bus_space_test.cc
          ${VORLIX_ROOT}/sys/arch/vorir/vorir/p5064_bus_space.cc
          ${VORLIX_ROOT}/sys/arch/vorir/vorir/vtpbc.cc
          ${VORLIX_ROOT}/sys/kern/subr_extent.cc
          ${VORLIX_ROOT}/sys/kern/subr_pool.cc
          ${VORLIX_ROOT}/sys/kern/kern_malloc.cc)
