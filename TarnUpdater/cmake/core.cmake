# Core of the updater: the stand-in macOS tools, the test harness and the core tests.

# The stand-in tools, laid out under their macOS paths so the harness can overlay them.
set(TARN_UPDATER_TOOLS_ROOT "${CMAKE_CURRENT_BINARY_DIR}/macos-tools")
set(tarn_mac_tool_locations
    codesign=usr/bin pkgbuild=usr/bin ditto=usr/bin open=usr/bin stat=usr/bin chmod=usr/bin
    spctl=usr/sbin pkgutil=usr/sbin installer=usr/sbin)

tarn_sources(tarn_mac_tool_support_sources ${CMAKE_CURRENT_SOURCE_DIR}/tools/support/*.cpp)
add_library(tarn_mac_tool_support STATIC ${tarn_mac_tool_support_sources})
target_link_libraries(tarn_mac_tool_support PUBLIC tarn_updater_platform)

add_custom_target(tarn_mac_tools)
foreach(entry ${tarn_mac_tool_locations})
  string(REPLACE "=" ";" parts ${entry})
  list(GET parts 0 tool)
  list(GET parts 1 folder)
  add_executable(tarn_tool_${tool} tools/${tool}.cpp)
  target_link_libraries(tarn_tool_${tool} PRIVATE tarn_mac_tool_support)
  set_target_properties(tarn_tool_${tool} PROPERTIES OUTPUT_NAME ${tool}
                        RUNTIME_OUTPUT_DIRECTORY "${TARN_UPDATER_TOOLS_ROOT}/${folder}")
  add_dependencies(tarn_mac_tools tarn_tool_${tool})
endforeach()
add_dependencies(TarnUpdater tarn_mac_tools)

# Prefix for add_test commands that run inside the private mount namespace:
#   add_test(NAME x COMMAND ${TARN_UPDATER_HARNESS} [--as-test-user] [--prompt cancel] -- prog args)
#   set_tests_properties(x PROPERTIES LABELS updater-harness)
set(TARN_UPDATER_HARNESS ${CMAKE_CURRENT_SOURCE_DIR}/harness/run-in-harness --tools ${TARN_UPDATER_TOOLS_ROOT})

# Core tests: plain unit tests, and the process-level ones that need the harness.
tarn_sources(tarn_updater_core_test_sources ${CMAKE_CURRENT_SOURCE_DIR}/tests/core_*.cpp)
list(FILTER tarn_updater_core_test_sources EXCLUDE REGEX "core_harness_.*\\.cpp$")
tarn_sources(tarn_updater_core_harness_sources ${CMAKE_CURRENT_SOURCE_DIR}/tests/core_harness_*.cpp)

# A program that reports the identity facts of the bundle it is copied into.
add_executable(tarn_updater_identity_probe tests/core/identity_probe.cpp)
target_link_libraries(tarn_updater_identity_probe PRIVATE tarn_updater_self_tests)

function(tarn_updater_core_test_program name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE tarn_updater_self_tests GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    TARN_MAC_TOOLS_ROOT="${TARN_UPDATER_TOOLS_ROOT}"
    TARN_IDENTITY_PROBE="$<TARGET_FILE:tarn_updater_identity_probe>")
  add_dependencies(${name} tarn_mac_tools tarn_updater_identity_probe)
endfunction()

tarn_updater_core_test_program(tarn_updater_core_tests ${tarn_updater_core_test_sources})
gtest_discover_tests(tarn_updater_core_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS updater-core)

tarn_updater_core_test_program(tarn_updater_core_harness_tests ${tarn_updater_core_harness_sources})
# The harness sets up the namespace once per program run: one CTest entry per user.
add_test(NAME updater_core_harness_test_user
         COMMAND ${TARN_UPDATER_HARNESS} --as-test-user --
                 $<TARGET_FILE:tarn_updater_core_harness_tests> --gtest_filter=-RootHarness*)
add_test(NAME updater_core_harness_root
         COMMAND ${TARN_UPDATER_HARNESS} --
                 $<TARGET_FILE:tarn_updater_core_harness_tests> --gtest_filter=RootHarness*)
set_tests_properties(updater_core_harness_test_user updater_core_harness_root
                     PROPERTIES LABELS updater-harness TIMEOUT 600)

# Fuzzing the readers of outside text (clang, -DTARN_FUZZ=ON), bounded, from a small seed corpus.
if(TARN_FUZZ)
  tarn_fuzz_target(tarn_updater_core_fuzz_texts tests/core/fuzz_texts.cpp
                   CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/tests/core/fuzz-corpus
                   COVERAGE tarn_updater_platform tarn_updater_core tarn_updater_identity
                   DEPS tarn_updater_identity)
endif()
