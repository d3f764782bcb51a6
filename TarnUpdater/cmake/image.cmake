# Image replacement, the update lock, the entry's modes and the self-tests: their tests.

# Plain tests (the lock, image files, argument counts), run in-process or against the program.
tarn_sources(tarn_updater_image_test_sources ${CMAKE_CURRENT_SOURCE_DIR}/tests/image_*.cpp)
list(FILTER tarn_updater_image_test_sources EXCLUDE REGEX "image_harness_.*\\.cpp$")
tarn_sources(tarn_updater_image_harness_sources ${CMAKE_CURRENT_SOURCE_DIR}/tests/image_harness_*.cpp)

add_executable(tarn_updater_image_tests ${tarn_updater_image_test_sources})
target_link_libraries(tarn_updater_image_tests PRIVATE tarn_updater_self_tests GTest::gtest GTest::gmock GTest::gtest_main)
target_compile_definitions(tarn_updater_image_tests PRIVATE TARN_UPDATER_PROGRAM="$<TARGET_FILE:TarnUpdater>")
add_dependencies(tarn_updater_image_tests TarnUpdater)
gtest_discover_tests(tarn_updater_image_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS updater-image)

# Process-level tests inside the harness's private mount namespace: most as its test user, the
# root refusal of the image self-test as root, and as root the attacks of the harness's second user
# on real updates, one entry per attack so they overlap. A mktemp that pauses once it has made its
# folder lets one attack act before the script enters it.
add_executable(tarn_updater_image_attacker tests/attacker/attacker.cpp)
add_executable(tarn_updater_image_pausing_mktemp tests/attacker/pausing_mktemp.cpp)
target_link_libraries(tarn_updater_image_pausing_mktemp PRIVATE tarn_mac_tool_support)
add_executable(tarn_updater_image_harness_tests ${tarn_updater_image_harness_sources})
target_link_libraries(tarn_updater_image_harness_tests PRIVATE tarn_updater_self_tests GTest::gtest GTest::gmock GTest::gtest_main)
target_compile_definitions(tarn_updater_image_harness_tests PRIVATE TARN_UPDATER_PROGRAM="$<TARGET_FILE:TarnUpdater>"
                           TARN_IMAGE_ATTACKER="$<TARGET_FILE:tarn_updater_image_attacker>"
                           TARN_PAUSING_MKTEMP="$<TARGET_FILE:tarn_updater_image_pausing_mktemp>")
add_dependencies(tarn_updater_image_harness_tests TarnUpdater tarn_mac_tools tarn_updater_image_attacker
                 tarn_updater_image_pausing_mktemp)
add_test(NAME updater_image_harness
         COMMAND ${TARN_UPDATER_HARNESS} --as-test-user -- $<TARGET_FILE:tarn_updater_image_harness_tests>
                 --gtest_filter=-RootHarnessTest.*:*ImageAttack*)
add_test(NAME updater_image_harness_root
         COMMAND ${TARN_UPDATER_HARNESS} -- $<TARGET_FILE:tarn_updater_image_harness_tests>
                 --gtest_filter=RootHarnessTest.*)
set_tests_properties(updater_image_harness updater_image_harness_root PROPERTIES LABELS updater-harness TIMEOUT 600)
foreach(attack Script Lock Destination WorkFolder Timeout)
  string(TOLOWER ${attack} name)
  add_test(NAME updater_image_harness_attack_${name}
           COMMAND ${TARN_UPDATER_HARNESS} -- $<TARGET_FILE:tarn_updater_image_harness_tests>
                   --gtest_filter=*ImageAttack${attack}Test.*)
  set_tests_properties(updater_image_harness_attack_${name} PROPERTIES LABELS updater-harness TIMEOUT 600)
endforeach()
add_test(NAME updater_image_harness_attack_others
         COMMAND ${TARN_UPDATER_HARNESS} -- $<TARGET_FILE:tarn_updater_image_harness_tests>
                 --gtest_filter=ImageAttackTest.*:*ImageAttackHappyPathTest.*)
set_tests_properties(updater_image_harness_attack_others PROPERTIES LABELS updater-harness TIMEOUT 600)
