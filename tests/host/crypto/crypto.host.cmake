# The cipher and hash library: published vectors per algorithm, and a seeded cross-check
# against an independent implementation (label crosscheck).
file(GLOB_RECURSE _crypto_src CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/crypto/*.cc)
vorlix_host_lib(vxcrypto ${_crypto_src})
target_link_libraries(vxcrypto PUBLIC kernsupport)

set(_ct ${CMAKE_CURRENT_LIST_DIR})
foreach(t des blowfish cast128 rijndael rmd160 sha2 arc4 digest_split)
  vorlix_host_test(crypto_${t}_test SOURCES ${_ct}/${t}_test.cc LIBS vxcrypto)
  target_include_directories(crypto_${t}_test PRIVATE ${VORLIX_ROOT}/tests)
endforeach()

# The cross-check: a seeded generator runs our code, Debian's pycryptodome recomputes.
add_executable(crypto_crosscheck_gen ${_ct}/crosscheck_gen.cc)
target_link_libraries(crypto_crosscheck_gen PRIVATE vxcrypto hostmachine)
target_include_directories(crypto_crosscheck_gen PRIVATE ${VORLIX_ROOT}/tests)
target_compile_options(crypto_crosscheck_gen PRIVATE -Wall ${VORLIX_HOST_SANITIZE})
foreach(alg des des3 descbc bf bfcbc cast aes rc4 rmd160 sha256 sha384 sha512)
  add_test(NAME crypto_crosscheck_${alg}
    COMMAND /usr/bin/python3 ${_ct}/crosscheck.py $<TARGET_FILE:crypto_crosscheck_gen> ${alg} 20261226)
  set_tests_properties(crypto_crosscheck_${alg} PROPERTIES LABELS crosscheck TIMEOUT 300)
endforeach()

# ARC4 is in the P-5064 image only; the other algorithms are in both.
foreach(img vorlix-P5064 vorlix-P4032)
  add_test(NAME crypto_in_image_${img}
    COMMAND bash ${_ct}/image_symbols.sh ${VORLIX_CROSS_PREFIX}nm ${VORLIX_TARGET_DIR}/sys/${img}
            $<IF:$<STREQUAL:${img},vorlix-P5064>,with-arc4,without-arc4>)
  set_tests_properties(crypto_in_image_${img} PROPERTIES LABELS image)
endforeach()
