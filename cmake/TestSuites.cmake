# Registers one CTest test for each test suite of a googletest program, named "Suite.*" and
# running that suite alone. Read by CTest before it runs anything (see tests/CMakeLists.txt).
#
# A process per suite rather than per test: every process of the sanitizer build pays for
# starting the sanitizer runtime, loading the OpenGL driver and scanning for leaks at exit,
# which cost more than most tests themselves. A suite keeps its tests together in one process,
# as googletest runs them anyway, and the suites of all programs still run in parallel.
#
# A suite that runs several processes at once says how many to CTest (PROCESSORS), so that
# `ctest -jN` starts no more work than N cores take; CTest counts a suite that needs more than N
# as N. `processes` lists them as SUITE=COUNT; a listed suite the program does not have gets a
# test that fails and says so, so that a renamed suite does not lose its count unseen.
#
# The list is made again only when the program, or the file that asks for it (which holds the
# timeout, the environment and the process counts), is newer than it.
function(kst_register_test_suites program work_dir list_file timeout environment processes)
  if(NOT EXISTS "${program}")
    # The program was not built: one test that fails and says so, rather than none.
    file(WRITE "${list_file}"
         "add_test(\"${program}_NOT_BUILT\" \"${program}_NOT_BUILT\")\n")
    return()
  endif()
  if(EXISTS "${list_file}" AND "${list_file}" IS_NEWER_THAN "${program}"
     AND "${list_file}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
    return()
  endif()
  execute_process(COMMAND "${program}" --gtest_list_tests
                  WORKING_DIRECTORY "${work_dir}"
                  TIMEOUT 60
                  OUTPUT_VARIABLE listing
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${program} failed (${result}):\n${listing}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(script "")
  set(unseen "")
  foreach(entry IN LISTS processes)
    string(REGEX REPLACE "=.*" "" name "${entry}")
    list(APPEND unseen "${name}")
  endforeach()
  foreach(line IN LISTS lines)
    # Suites start in the first column and end with '.'; typed suites add "  # TypeParam = ...".
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      set(count 1)
      foreach(entry IN LISTS processes)
        if(entry MATCHES "^${suite}=([0-9]+)$")
          set(count "${CMAKE_MATCH_1}")
          list(REMOVE_ITEM unseen "${suite}")
        endif()
      endforeach()
      string(APPEND script
             "add_test(\"${suite}.*\" \"${program}\" \"--gtest_filter=${suite}.*\")\n"
             "set_tests_properties(\"${suite}.*\" PROPERTIES WORKING_DIRECTORY \"${work_dir}\"\n"
             "  TIMEOUT ${timeout} PROCESSORS ${count} ENVIRONMENT \"${environment}\")\n")
    endif()
  endforeach()
  foreach(name IN LISTS unseen)
    set(missing "${program}_HAS_NO_SUITE_${name}")
    string(APPEND script "add_test(\"${missing}\" \"${missing}\")\n")
  endforeach()
  file(WRITE "${list_file}" "${script}")
endfunction()
