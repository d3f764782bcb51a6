# The harness (harness/run-in-harness, needs root): one command in a private mount namespace laid out
# like the macOS the updater expects, with the stand-in tools over their macOS paths. Its own options
# (--as-test-user, --prompt, --keychain, --open-log) go before "--", the command after it.
set(TARN_UPDATER_HARNESS ${CMAKE_CURRENT_SOURCE_DIR}/harness/run-in-harness --tools ${TARN_UPDATER_TOOLS_ROOT})

# tarn_updater_harness_run(NAME PROGRAM FILTER [AS_TEST_USER]): a CTest entry, labelled
# updater-harness, that runs the tests of the GoogleTest PROGRAM that FILTER selects inside the
# harness, as root or as its test user. The harness sets its namespace up once per run, so tests
# share an entry, and the slow ones get entries of their own so that they overlap.
function(tarn_updater_harness_run name program filter)
  cmake_parse_arguments(H "AS_TEST_USER" "" "" ${ARGN})
  set(user "")
  if(H_AS_TEST_USER)
    set(user --as-test-user)
  endif()
  add_test(NAME ${name}
           COMMAND ${TARN_UPDATER_HARNESS} ${user} -- $<TARGET_FILE:${program}> --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES LABELS updater-harness TIMEOUT 600)
endfunction()
