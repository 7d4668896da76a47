# The memory disk over the disk registry and the fcfs buffer queue.
vorlix_host_test(md_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/md_test.cc ${VORLIX_ROOT}/sys/dev/md.cc
    ${VORLIX_ROOT}/tests/host/kern/autoconf_fakes.cc
    ${VORLIX_ROOT}/sys/kern/subr_disk.cc ${VORLIX_ROOT}/sys/kern/subr_bufq.cc
    ${VORLIX_ROOT}/sys/kern/bufq_fcfs.cc ${VORLIX_ROOT}/sys/kern/bufq_disksort.cc
    ${VORLIX_ROOT}/sys/kern/kern_physio.cc ${VORLIX_ROOT}/sys/kern/subr_pool.cc
    ${VORLIX_ROOT}/sys/kern/kern_lock.cc ${VORLIX_ROOT}/sys/kern/sys_seltrue.cc)
target_include_directories(md_test PRIVATE ${VORLIX_ROOT}/tests/host)
