# The wireless PC-Card front end over the 82365 model and a card holding the Hermes chip
# model; the image writer on a recording chip; the stand-in images made as the kernel's.
set(wi_fw_host_src ${CMAKE_BINARY_DIR}/gen/spectrum24t_fw.cc)
add_custom_command(OUTPUT ${wi_fw_host_src}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gen
  COMMAND python3 ${VORLIX_ROOT}/tools/wi-spectrum24-images.py ${wi_fw_host_src}
  DEPENDS ${VORLIX_ROOT}/tools/wi-spectrum24-images.py)
vorlix_host_test(wi_pcmcia_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wi_pcmcia_test.cc ${CMAKE_CURRENT_LIST_DIR}/pcmcia_world.cc
  ${PCMCIA_KERNEL} ${VORLIX_ROOT}/sys/dev/pcmcia/if_wi_pcmcia.cc ${wi_fw_host_src}
  ${PCMCIA_MODELS} ${VORLIX_ROOT}/sim/dev/hermes.cc
  LIBS sysctl_engine vxclock kernsupport vxcrypto)
target_include_directories(wi_pcmcia_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim)
