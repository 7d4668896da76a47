# Runs the storage test image with the test-control device and a disk image the runner
# makes and labels: a 64 MB disk for every case, a sparse one past 2^28 sectors for the
# write across the LBA28 limit.
if(TARGET vorir-sim)
  foreach(size small big cd acard isa aic scsi)
    add_test(NAME target_p5064_storage_${size}
      COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/run_storage.py
              $<TARGET_FILE:vorir-sim> ${VORLIX_TARGET_DIR}/vorlix-P5064-storage
              ${CMAKE_CURRENT_BINARY_DIR}/storage-run ${size} $<TARGET_FILE:ffsimg>)
    set_tests_properties(target_p5064_storage_${size} PROPERTIES LABELS target TIMEOUT 600)
  endforeach()
endif()
