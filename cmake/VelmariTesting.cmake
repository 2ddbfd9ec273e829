# velmari_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENV K=V ...] [WRAPPER cmd ...])
#   A GoogleTest executable registered with CTest as one test, linked with the test support
#   (tests/support/). Tests run in their build folder
#   and see VELMARI_SOURCE_DIR (the repository root) and VELMARI_BINARY_DIR (the build root).
#   WRAPPER puts a command in front of the test executable (for example a keyring session).
#   NETNS runs the test in a network namespace of its own (scripts/in-netns.sh), for tests that
#   listen on a fixed port; such tests also share the resource lock `fixed_ports`.
# velmari_add_benchmark(<name> SOURCES ... [LIBS ...])
#   A Google Benchmark executable collected by `make bench`.
include_guard(GLOBAL)

if(VELMARI_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
endif()
if(VELMARI_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

function(velmari_add_test name)
  if(NOT VELMARI_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "NETNS" "" "SOURCES;LIBS;LABELS;ENV;WRAPPER" ${ARGN})
  if(T_NETNS)
    list(PREPEND T_WRAPPER "${CMAKE_SOURCE_DIR}/scripts/in-netns.sh")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main velmari_core
                        velmari_test_support)
  add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}>
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set(env "VELMARI_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "VELMARI_BINARY_DIR=${CMAKE_BINARY_DIR}" ${T_ENV})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_NETNS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK fixed_ports)
  endif()
endfunction()

function(velmari_add_benchmark name)
  if(NOT VELMARI_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark velmari_core velmari_test_support)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()
