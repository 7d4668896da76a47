# vorlix_alloc_sleep_hook(TARGET): links the waiting-allocation hooks of alloc_sleep.h
# into a host test (pool_get wrapped at link time).
function(vorlix_alloc_sleep_hook tgt)
  vorlix_host_test_sources(${tgt} ${VORLIX_ROOT}/tests/host/kern/alloc_sleep.cc)
  target_link_options(${tgt} PRIVATE -Wl,--wrap=_ZN2vx8pool_getEPNS_4poolEi)
endfunction()
