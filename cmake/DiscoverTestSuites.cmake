# Run after a test program is linked (cmake -P), in the sanitizer build:
# writes TESTS_FILE with one CTest test per GoogleTest suite of PROGRAM, all
# of the suite's tests run in one process, labelled as tests/CMakeLists.txt
# labels each test by the end of its suite's name (slow, unsanitized, peer,
# unit).
#
#   cmake -D PROGRAM=<file> -D WORKING_DIRECTORY=<dir> -D TESTS_FILE=<file>
#         -P DiscoverTestSuites.cmake

execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKING_DIRECTORY}" TIMEOUT 60
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${PROGRAM} failed (${status}):\n${listing}")
endif()

# The suite lines of the listing: "Suite.", "Prefix/Suite." and "Suite/0.  #
# TypeParam = ..."; test lines are indented, and gtest_main's first line
# ends in gtest_main.cc.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  if(line STREQUAL "" OR line MATCHES "^ " OR line MATCHES "gtest_main\\.cc")
    continue()
  endif()
  string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
  # The same patterns as the test filters of korvinta_discover_labelled_tests,
  # on the suite part of every test name "Suite.Test".
  if("${suite}." MATCHES "Slow\\.")
    set(label slow)
  elseif("${suite}." MATCHES "Unsanitized\\.")
    set(label unsanitized)
  elseif("${suite}." MATCHES "Peer\\.")
    set(label peer)
  else()
    set(label unit)
  endif()
  string(APPEND script
         "add_test([==[${suite}.*]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
         "set_tests_properties([==[${suite}.*]==] PROPERTIES LABELS ${label}"
         " WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==])\n")
endforeach()
file(WRITE "${TESTS_FILE}" "${script}")
