# Project helpers: every module folder declares one static library and one test executable.
#
#   velk_library(name SOURCES a.cpp b.cpp DEPS other_lib OpenSSL::Crypto)
#   velk_tests(name SOURCES a_test.cpp DEPS name)
#   velk_executable(name SOURCES main.cpp DEPS libs...)
#
# Include paths are rooted at the repository, so headers are included as "common/text.h",
# "velk/chain/block.h", "pipeline/brain/v3/adapter.h".

# While several people edit the tree at once a listed file may not exist yet; such a file is skipped with a
# warning instead of breaking the whole configure step for everyone.
function(velk_existing_sources out)
  set(found "")
  foreach(src IN LISTS ARGN)
    if(IS_ABSOLUTE "${src}")
      set(full "${src}")
    else()
      set(full "${CMAKE_CURRENT_SOURCE_DIR}/${src}")
    endif()
    if(EXISTS "${full}")
      list(APPEND found "${src}")
    else()
      message(WARNING "velk: ${CMAKE_CURRENT_SOURCE_DIR}: missing source ${src} skipped")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(velk_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  velk_existing_sources(ARG_SOURCES ${ARG_SOURCES})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

function(velk_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  velk_existing_sources(ARG_SOURCES ${ARG_SOURCES})
  if(NOT VELK_TESTS OR NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Tests find the build (the real velk_node for end-to-end runs) through the environment and the sources
  # through a compile definition; nothing is ever written into the source tree.
  target_compile_definitions(${name} PRIVATE VELK_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Test files spend most of their compile time in the same headers (GoogleTest, the JSON type, the test
  # support); compiling a few of them as one unit parses those once. Helpers in a test file's anonymous
  # namespace therefore need names no other test file of the same folder uses.
  if(VELK_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
  endif()
  include(GoogleTest)
  # Listing the tests at test time, not right after the link, keeps the build from
  # running a program the linker may still hold open ("Text file busy").
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VELK_TEST_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

function(velk_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  velk_existing_sources(ARG_SOURCES ${ARG_SOURCES})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

function(velk_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  velk_existing_sources(ARG_SOURCES ${ARG_SOURCES})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
