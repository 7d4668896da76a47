include(${CMAKE_CURRENT_LIST_DIR}/prf_sources.cmake)
vorlix_host_test(log_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_test.cc LIBS vx_printing)
