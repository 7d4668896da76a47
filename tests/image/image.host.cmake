# Checks on the MIPS build's output (tools/check-image.sh), run after the target build:
# the two images, the zlib probe program, and the ISA scan of every kernel archive.
set(_check ${VORLIX_ROOT}/tools/check-image.sh)

foreach(img vorlix-P5064 vorlix-P4032)
  add_test(NAME image_${img}
    COMMAND bash ${_check} image --map ${VORLIX_TARGET_DIR}/${img}.map ${VORLIX_TARGET_DIR}/sys/${img})
  set_tests_properties(image_${img} PROPERTIES LABELS image)
endforeach()
add_test(NAME image_zlib_probe
  COMMAND bash ${_check} image --map ${VORLIX_TARGET_DIR}/zlib-probe.map ${VORLIX_TARGET_DIR}/zlib-probe)
add_test(NAME image_isa_archives COMMAND bash ${_check} isa ${VORLIX_TARGET_DIR})
set_tests_properties(image_zlib_probe image_isa_archives PROPERTIES LABELS image)

# The checker itself, on files with planted faults.
foreach(case
    isa_clean isa_mips32r2_seb isa_mips32r2_ext isa_mips32r2_wsbh isa_mips32_clz
    isa_mips32_mul isa_mips4_movn isa_mips4_movz isa_mips4_pref isa_mips4_fcc isa_fcc_in_branch_target
    isa_mips4_madd_s isa_archive_member isa_archive_dir isa_not_mips
    image_clean image_entry image_ctors image_init_array image_mips4_flags
    image_libgcc_in_map image_runtime_symbol)
  add_test(NAME check_image_${case}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-image-selftest.sh ${case})
  set_tests_properties(check_image_${case} PROPERTIES LABELS image
    ENVIRONMENT VORLIX_CROSS_PREFIX=${VORLIX_CROSS_PREFIX})
endforeach()
