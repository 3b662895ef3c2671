# Project helpers: every module folder declares one static library and one test executable.
#
#   velk_library(name SOURCES a.cpp b.cpp DEPS other_lib OpenSSL::Crypto)
#   velk_tests(name SOURCES a_test.cpp DEPS name)
#   velk_executable(name SOURCES main.cpp DEPS libs...)
#
# Include paths are rooted at the repository, so headers are included as "common/text.h",
# "velk/chain/block.h", "pipeline/brain/v3/adapter.h".

# Build speed. Most units spend their time in the same heavy headers (the JSON type, spdlog and fmt, the
# standard library); one precompiled header per kind of target parses them once, and a library's sources
# are compiled a few at a time as one unit (cmake/unity.cmake says how the groups avoid clashing names).
option(VELK_UNITY "Compile each library's sources in groups of up to VELK_UNITY_BATCH" ON)
set(VELK_UNITY_BATCH 16 CACHE STRING "Library sources per unity unit")
set(VELK_UNITY_TEST_BATCH 16 CACHE STRING "Test sources per unity unit")
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$" AND NOT VELK_SANITIZE AND NOT VELK_FUZZ)
  set(velk_pch_default ON)
else()
  # Under the sanitizers at -O0, g++ 12 compiles SSE's _mm_prefetch as a function once the shared header
  # precedes Eigen, and refuses its non-constant hint; the fuzz targets are few and small.
  set(velk_pch_default OFF)
endif()
option(VELK_PCH "Precompile the headers most units include" ${velk_pch_default})

# Test files at -O0 in the test build: they spend two thirds of an -O1 compile in the optimiser, and a test's
# time goes into the libraries it calls (still built with CMAKE_CXX_FLAGS_TEST) or into the programs and
# waits it runs, not into its own assertions. Empty keeps the build type's own level for tests too.
set(VELK_TEST_OPT_FLAGS "-O0" CACHE STRING "Optimisation of the test programs' own units in a Test build")
set(velk_test_opt "")
if(CMAKE_BUILD_TYPE STREQUAL "Test" AND VELK_TEST_OPT_FLAGS)
  separate_arguments(velk_test_opt UNIX_COMMAND "${VELK_TEST_OPT_FLAGS}")
endif()

# The level of cmake/unity.cmake's numeric units where the product's own level differs from it.
set(VELK_NUMERIC_OPT_FLAGS "-O1" CACHE STRING "Optimisation of the numeric units in a Test build")
set(velk_numeric_opt "")
if(CMAKE_BUILD_TYPE STREQUAL "Test" AND VELK_NUMERIC_OPT_FLAGS AND
   NOT CMAKE_CXX_FLAGS_TEST STREQUAL VELK_NUMERIC_OPT_FLAGS)
  separate_arguments(velk_numeric_opt UNIX_COMMAND "${VELK_NUMERIC_OPT_FLAGS}")
endif()

# The compiler's own memory. g++ collects its heap each time it has grown past a bound of at most 128 MiB,
# and a unit of this tree holds about a gigabyte: no collection before a gigabyte saves from a twentieth of a
# unit's time (a test group) to an eighth (the Eigen units), for about a fifth more memory at the peak (1.5
# GiB in the largest units). The compilers' and the linker's malloc heaps go into transparent huge pages where
# the kernel leaves them to the program ("madvise"), most of the saving in page faults: a twentieth of a g++
# unit, a tenth of a clang unit and a sixth of a test program's link.
set(velk_compiler_env "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-expand=100 --param=ggc-min-heapsize=1048576)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  set(velk_compiler_env GLIBC_TUNABLES=glibc.malloc.hugetlb=1)
  set(CMAKE_CXX_COMPILER_LAUNCHER env ${velk_compiler_env} ${CMAKE_CXX_COMPILER_LAUNCHER})
  set(CMAKE_C_COMPILER_LAUNCHER env ${velk_compiler_env} ${CMAKE_C_COMPILER_LAUNCHER})
  set(CMAKE_CXX_LINKER_LAUNCHER env ${velk_compiler_env})
  set(CMAKE_C_LINKER_LAUNCHER env ${velk_compiler_env})
endif()

# The linker: ld.lld links the ninety test programs and their static libraries in a fraction of ld.bfd's
# time. The bfd linker stays where lld is missing or the compiler cannot use it (VELK_LINKER=default).
set(VELK_LINKER "lld" CACHE STRING "Linker passed to -fuse-ld= (lld, gold, bfd, or default for the compiler's own)")
if(NOT VELK_LINKER STREQUAL "default" AND NOT VELK_FUZZ)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=${VELK_LINKER}" velk_has_linker_${VELK_LINKER})
  if(velk_has_linker_${VELK_LINKER})
    add_link_options("-fuse-ld=${VELK_LINKER}")
    # ld.lld starts a thread per core for each link, which ninja already runs one per core: a test program's
    # link took 1.6 s and 1.5 CPU-s on its threads against 1.0 s and 1.0 CPU-s on one, even on a quiet machine.
    if(VELK_LINKER STREQUAL "lld")
      add_link_options("-Wl,--threads=1")
    endif()
  else()
    message(STATUS "velk: -fuse-ld=${VELK_LINKER} does not link here; the compiler's own linker is used")
  endif()
endif()

# A program records only the shared libraries it calls: every library it names is loaded and relocated at each
# start, and a library a target links for a neighbour it never calls (ICU's i18n part, libssl where only
# libcrypto is used) cost a toolkit program a quarter of its start.
add_link_options("-Wl,--as-needed")

# The full path of a source named in the calling folder's build file.
function(velk_source_path out src)
  if(IS_ABSOLUTE "${src}")
    set(${out} "${src}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_CURRENT_SOURCE_DIR}/${src}" PARENT_SCOPE)
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/unity.cmake)

set(VELK_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <deque> <exception> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set> <shared_mutex> <sstream> <stdexcept>
  <string> <string_view> <thread> <unordered_map> <unordered_set> <utility> <vector>
  <fmt/format.h> <spdlog/spdlog.h>
  # (The JSON library comes in through common/json.h alone, which leaves out what every unit would compile
  # for nothing; see there.)
  "${PROJECT_SOURCE_DIR}/common/std_instantiations.h" "${PROJECT_SOURCE_DIR}/common/json.h"
  "${PROJECT_SOURCE_DIR}/common/log.h")

if(VELK_PCH)
  # ccache keeps caching units that use a precompiled header (pch_defines, time_macros), also right after
  # the header was built (include_file_mtime/ctime). clang records in its header the modification times of
  # the files it holds and checks them where the header is used: ccache needs them left out to cache the
  # header and the units that use it.
  if(CCACHE_PROGRAM AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-Xclang -fno-pch-timestamp)
  endif()
  if(CCACHE_PROGRAM)
    set(velk_ccache env ${velk_compiler_env}
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${velk_ccache})
    set(CMAKE_C_COMPILER_LAUNCHER ${velk_ccache})
  endif()
  # Libraries (position-independent code) reuse the header of this small library.
  add_library(velk_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/pch/velk_pch.cpp)
  target_link_libraries(velk_pch PUBLIC nlohmann_json::nlohmann_json spdlog::spdlog fmt::fmt)
  target_include_directories(velk_pch PUBLIC ${PROJECT_SOURCE_DIR})
  target_precompile_headers(velk_pch PRIVATE ${VELK_PCH_HEADERS})
endif()

# The shared header `pch_target` built for `name`, except in the sources cmake/unity.cmake keeps from it.
function(velk_use_pch name pch_target)
  if(NOT VELK_PCH OR name IN_LIST VELK_PCH_OPT_OUT_TARGETS)
    return()
  endif()
  # (cmake/unity.cmake already keeps these sources out of every group.)
  get_target_property(sources ${name} SOURCES)
  foreach(src IN LISTS sources)
    velk_source_path(full "${src}")
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${full}")
    if(rel IN_LIST VELK_PCH_OPT_OUT)
      set_source_files_properties(${src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  target_precompile_headers(${name} REUSE_FROM ${pch_target})
  # Every unit now sees spdlog, fmt and the JSON type, so it needs their definitions (SPDLOG_FMT_EXTERNAL,
  # ...) also where the target itself names none of them.
  target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json spdlog::spdlog fmt::fmt)
endfunction()

# While several people edit the tree at once a listed file may not exist yet; such a file is skipped with a
# warning instead of breaking the whole configure step for everyone.
function(velk_existing_sources out)
  set(found "")
  foreach(src IN LISTS ARGN)
    velk_source_path(full "${src}")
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
  if(velk_numeric_opt)
    foreach(src IN LISTS ARG_SOURCES)
      velk_source_path(full "${src}")
      file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${full}")
      if(rel IN_LIST VELK_NUMERIC_UNITS)
        set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "${velk_numeric_opt}"
                                    SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endif()
  if(VELK_UNITY)
    velk_unity_groups(${name} ${VELK_UNITY_BATCH})
  endif()
  velk_use_pch(${name} velk_pch)
endfunction()

# The seconds the tests of the slowest programs take (a quiet two-core run). ctest starts the costliest tests
# first, but a first run has no record of costs yet (Testing/Temporary/CTestCostData.txt) and would leave
# these for the end, where they run on while the other cores idle.
set(VELK_TEST_COSTS
  apps_anvilrun_tests=95
  tools_browser_automation_tests=26
  pipeline_anvilrun_tests=17
)

# The same for single tests of programs whose other tests are quick: a first run starts them early too. They
# go into a first record of costs, written only where ctest has kept none yet, as ctest's own record would
# hold them after a run; later runs keep ctest's.
set(VELK_TEST_CASE_COSTS
  ToolkitStateFilesTest.EveryCommandRefusesADamagedStateFileAndChangesNothing=30
  ProcessDoorsTest.NoDoorReadsAPlantedKeyOrWritesOutsideTheProject=20
  BrowserTesterTest.LoadErrorsFailedXhrAndARefusedPlanAreCaptured=12
  TemplateLintTest.EveryTemplateMeetsTheProjectsLintConfiguration=12
  DeployRollbackTest.OnlyWhatThisRunsDeploymentMovedIsMovedBack=11
  DocMapsTest.EachKindOfDriftInTheBuildIsNamed=10
  BrainNodeTest.ConfidentAnswerQueuesTwoVerificationTasks=10
  ProcessBoundsTest.FiveProcessesOfOneCodeRunDoNotTogetherPassItsMemoryBound=9
  ProjectRunTest.TwoBriefsNeverShareAFolder=8
  CodeExecutorTest.EndlessLoopTimesOutAndTakesItsChildrenAlong=8
  ToolkitStateFilesTest.AFileItsReaderMayNotOpenIsRefusedByName=8
  LinterPluginTest.TheProjectsLinterPluginsNeverSeeThePipelinesKeys=8
  LaterStagesTest.TheAuditTakesTheStagesLintAndScanReports=7
  ProcessBoundsTest.AForkBombIsBoundedOrTheResultSaysItIsNot=7
  BrowserTesterTest.AConsoleErrorDuringAClickFailsTheReportThoughEveryStepPassed=7
  BrowserTesterTest.APageThatCannotBeOpenedFailsTheReportAndEndsTheBrowser=7
  ScaffoldTest.FreshProjectPassesTheLintStageWithTheRealTools=6
)
if(VELK_TESTS)
  set(velk_cost_record "${CMAKE_BINARY_DIR}/Testing/Temporary/CTestCostData.txt")
  if(NOT EXISTS "${velk_cost_record}")
    # A line a test: its name, the runs its cost is the mean of, the cost; "---" ends the list (the failed
    # tests of the last run would follow it).
    set(velk_cost_lines "")
    foreach(entry IN LISTS VELK_TEST_CASE_COSTS)
      string(REGEX REPLACE "^([^=]+)=(.*)$" "\\1 1 \\2" line "${entry}")
      string(APPEND velk_cost_lines "${line}\n")
    endforeach()
    file(WRITE "${velk_cost_record}" "${velk_cost_lines}---\n")
  endif()
endif()

# A test program's cases reach ctest as one test per GoogleTest suite (cmake/test_groups.cmake), the cases
# of VELK_TEST_CASE_COSTS each as a test of its own: a suite's quick cases share one start of the program.
# CASE_PER_PROCESS: one ctest test per case, for programs whose cases run whole programs and tools for
# seconds each, which ctest then spreads over the cores and orders by their own costs.
# ONE_PROCESS: the program is one ctest test, for programs whose cases share an expensive fixture (a started
# browser) that a process per case would start again for every case.
function(velk_tests name)
  cmake_parse_arguments(ARG "ONE_PROCESS;CASE_PER_PROCESS" "" "SOURCES;DEPS" ${ARGN})
  velk_existing_sources(ARG_SOURCES ${ARG_SOURCES})
  if(NOT VELK_TESTS OR NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  # cmake/test_mode on the include path is what makes these units test code (common/test_build.h).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/cmake/test_mode)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} velk_test_support GTest::gtest GTest::gmock
                        GTest::gtest_main)
  # Tests find the build (the real velk_node for end-to-end runs) through the environment and the sources
  # through a compile definition; nothing is ever written into the source tree.
  target_compile_definitions(${name} PRIVATE VELK_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE ${velk_test_opt})
  # Test files spend most of their compile time in the same headers (GoogleTest, the JSON type, the test
  # support); compiling several of them as one unit parses those once and instantiates the templates they
  # share once. The groups keep apart files that define the same top-level name (see unity.cmake).
  if(VELK_UNITY_TESTS)
    velk_unity_groups(${name} ${VELK_UNITY_TEST_BATCH})
  endif()
  # Test programs are position-independent executables, so they share a header of their own, which adds
  # GoogleTest to the libraries' one.
  if(VELK_PCH AND NOT TARGET velk_test_pch)
    add_executable(velk_test_pch ${PROJECT_SOURCE_DIR}/cmake/pch/velk_test_pch.cpp)
    target_link_libraries(velk_test_pch PRIVATE nlohmann_json::nlohmann_json spdlog::spdlog fmt::fmt
                          GTest::gtest GTest::gtest_main)
    target_include_directories(velk_test_pch PRIVATE ${PROJECT_SOURCE_DIR})
    # (At the test programs' level: a header precompiled at another level is not used.)
    target_compile_options(velk_test_pch PRIVATE ${velk_test_opt})
    target_precompile_headers(velk_test_pch PRIVATE ${VELK_PCH_HEADERS} <gtest/gtest.h>)
  endif()
  velk_use_pch(${name} velk_test_pch)
  # A program the node starts gets only the variables it is given; the stand-ins of tests/fakes are steered
  # by FAKE_* variables, which the operator's VELK_CHILD_ENV names for every child.
  set(test_env "VELK_TEST_BINARY_DIR=${PROJECT_BINARY_DIR}")
  set(test_env_modification "VELK_CHILD_ENV=set:FAKE_*")
  set(cost "")
  foreach(entry IN LISTS VELK_TEST_COSTS)
    if(entry MATCHES "^${name}=(.*)$")
      set(cost COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(ARG_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${test_env}" ENVIRONMENT_MODIFICATION
                         "${test_env_modification}" ${cost})
    return()
  endif()
  # Listing the tests at test time, not right after the link, keeps the build from running a program the
  # linker may still hold open ("Text file busy").
  if(NOT ARG_CASE_PER_PROCESS)
    set(alone "")
    foreach(entry IN LISTS VELK_TEST_CASE_COSTS)
      string(REGEX REPLACE "=.*$" "" case_name "${entry}")
      list(APPEND alone "${case_name}")
    endforeach()
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_groups_include.cmake")
    file(GENERATE OUTPUT "${include_file}" CONTENT
"set(VELK_GROUP_PROGRAM [==[$<TARGET_FILE:${name}>]==])
set(VELK_GROUP_TARGET [==[${name}]==])
set(VELK_GROUP_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(VELK_GROUP_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_groups.cmake]==])
set(VELK_GROUP_ENV [==[${test_env}]==])
set(VELK_GROUP_ENV_MODIFICATION [==[${test_env_modification}]==])
set(VELK_GROUP_ALONE [==[${alone}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/test_groups.cmake]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
    return()
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${test_env}" ENVIRONMENT_MODIFICATION "${test_env_modification}" ${cost})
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
  # A program the build ships: the checks of product code start from these (common/build_export.h).
  set_property(TARGET ${name} PROPERTY FOLDER programs)
endfunction()

function(velk_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  velk_existing_sources(ARG_SOURCES ${ARG_SOURCES})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} velk_test_support benchmark::benchmark
                        benchmark::benchmark_main)
endfunction()
