# Descriptor tables, generic I/O, select and poll, and event queues, with real sleeps on
# the scheduler and the host context switch; the process layer is vxproc (proc.host.cmake).
# Allocations may "sleep" into a test's hook (alloc_sleep.h).
include(${CMAKE_CURRENT_LIST_DIR}/alloc_sleep.cmake)
foreach(t descrip_test event_test)
  vorlix_host_test(${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
    LIBS vxproc vxsubr)
  vorlix_alloc_sleep_hook(${t})
endforeach()
