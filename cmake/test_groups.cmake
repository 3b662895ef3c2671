# Run by ctest as it starts (a test include file of the program's folder): one ctest test per GoogleTest suite
# of a test program, so a suite's cases share one start of the program instead of paying it each. A case
# named in VELK_GROUP_ALONE is a test of its own (a slow one, which ctest then starts early and beside the
# others), and its suite's test runs the rest. The suites come from the program's own listing, read again
# whenever the program is newer than the list written from it.
#
# Set by the include file: VELK_GROUP_PROGRAM, VELK_GROUP_TARGET, VELK_GROUP_DIR (the working folder),
# VELK_GROUP_LIST (the file the tests are written to), VELK_GROUP_ENV, VELK_GROUP_ENV_MODIFICATION and
# VELK_GROUP_ALONE.

# Read outside a project (ctest, cmake -P), where the policies a project's minimum version sets are unset.
cmake_policy(VERSION 3.25)

if(NOT EXISTS "${VELK_GROUP_PROGRAM}")
  add_test("${VELK_GROUP_TARGET}_NOT_BUILT" "${VELK_GROUP_TARGET}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${VELK_GROUP_LIST}" OR "${VELK_GROUP_PROGRAM}" IS_NEWER_THAN "${VELK_GROUP_LIST}")
  execute_process(COMMAND "${VELK_GROUP_PROGRAM}" --gtest_list_tests
                  WORKING_DIRECTORY "${VELK_GROUP_DIR}" TIMEOUT 60
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "listing the tests of ${VELK_GROUP_PROGRAM} failed (${status}):\n${listing}${errors}")
  endif()
  # A parameter's printed value may hold what a CMake list would split at; only the names are kept.
  string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
  string(REGEX REPLACE "[][;]" "_" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(cases_${suite} "")
      set(alone_${suite} "")
    elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
      if("${suite}.${CMAKE_MATCH_1}" IN_LIST VELK_GROUP_ALONE)
        list(APPEND alone_${suite} "${suite}.${CMAKE_MATCH_1}")
      else()
        list(APPEND cases_${suite} "${suite}.${CMAKE_MATCH_1}")
      endif()
    endif()
  endforeach()

  set(props "WORKING_DIRECTORY [==[${VELK_GROUP_DIR}]==] ENVIRONMENT [==[${VELK_GROUP_ENV}]==]")
  string(APPEND props " ENVIRONMENT_MODIFICATION [==[${VELK_GROUP_ENV_MODIFICATION}]==]")
  # A case alone is skipped when it says so. A suite's test is skipped only when none of its cases passed
  # and none failed (every one was skipped): a case that skips among others that pass leaves the test passed,
  # and a failure is never taken for a skip.
  set(skip_one "\\[  SKIPPED \\]")
  set(skip_all "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$")
  set(out "# Written from the listing of ${VELK_GROUP_PROGRAM}; read again once the program is newer.\n")
  foreach(suite IN LISTS suites)
    foreach(alone IN LISTS alone_${suite})
      string(APPEND out "add_test([==[${alone}]==] [==[${VELK_GROUP_PROGRAM}]==] [==[--gtest_filter=${alone}]==])\n")
      string(APPEND out "set_tests_properties([==[${alone}]==] PROPERTIES ${props} SKIP_REGULAR_EXPRESSION [==[${skip_one}]==])\n")
    endforeach()
    if(cases_${suite})
      set(filter "${suite}.*")
      if(alone_${suite})
        string(JOIN ":" left_out ${alone_${suite}})
        string(APPEND filter "-${left_out}")
      endif()
      string(APPEND out "add_test([==[${suite}.*]==] [==[${VELK_GROUP_PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n")
      string(APPEND out "set_tests_properties([==[${suite}.*]==] PROPERTIES ${props} SKIP_REGULAR_EXPRESSION [==[${skip_all}]==])\n")
    endif()
  endforeach()
  file(WRITE "${VELK_GROUP_LIST}" "${out}")
endif()
include("${VELK_GROUP_LIST}")
