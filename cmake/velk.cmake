# Project helpers: every module folder declares one static library and one test executable.
#
#   velk_library(name SOURCES a.cpp b.cpp DEPS other_lib OpenSSL::Crypto)
#   velk_tests(name SOURCES a_test.cpp DEPS name)
#   velk_executable(name SOURCES main.cpp DEPS libs...)
#
# Include paths are rooted at the repository, so headers are included as "common/text.h",
# "velk/chain/block.h", "pipeline/brain/v3/adapter.h".

function(velk_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

function(velk_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT VELK_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Each test runs in its own temporary root so nothing is ever written into the source tree.
  include(GoogleTest)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VELK_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};VELK_TEST_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

function(velk_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

function(velk_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
