# Window mode of the updater: the bundle's resources, the stand-in launcher and the window tests.

# The renderer shuts its font map down after a picture (pango's fontconfig interface).
pkg_check_modules(TARN_WINDOW_PANGOFT2 REQUIRED IMPORTED_TARGET pangoft2)
target_link_libraries(tarn_updater_platform PUBLIC PkgConfig::TARN_WINDOW_PANGOFT2)

# Info.plist, the localised strings and the icon, laid out in the bundle beside the executable.
set(tarn_updater_resource_dir ${CMAKE_CURRENT_SOURCE_DIR}/resources)
add_custom_command(
  OUTPUT "${TARN_UPDATER_BUNDLE}/Contents/Info.plist"
         "${TARN_UPDATER_BUNDLE}/Contents/Resources/en.lproj/Localizable.strings"
         "${TARN_UPDATER_BUNDLE}/Contents/Resources/AppIcon.png"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${TARN_UPDATER_BUNDLE}/Contents/Resources/en.lproj"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${tarn_updater_resource_dir}/Info.plist
          "${TARN_UPDATER_BUNDLE}/Contents/Info.plist"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${tarn_updater_resource_dir}/en.lproj/Localizable.strings
          "${TARN_UPDATER_BUNDLE}/Contents/Resources/en.lproj/Localizable.strings"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${tarn_updater_resource_dir}/AppIcon.png
          "${TARN_UPDATER_BUNDLE}/Contents/Resources/AppIcon.png"
  DEPENDS ${tarn_updater_resource_dir}/Info.plist ${tarn_updater_resource_dir}/en.lproj/Localizable.strings
          ${tarn_updater_resource_dir}/AppIcon.png
  COMMENT "Copying the updater bundle's resources")
add_custom_target(tarn_updater_resources ALL DEPENDS
  "${TARN_UPDATER_BUNDLE}/Contents/Info.plist"
  "${TARN_UPDATER_BUNDLE}/Contents/Resources/en.lproj/Localizable.strings"
  "${TARN_UPDATER_BUNDLE}/Contents/Resources/AppIcon.png")
add_dependencies(TarnUpdater tarn_updater_resources)

# A stand-in for the launcher that starts the updater: it exits at once, when asked, or never.
add_executable(tarn_window_launcher_stand_in ${CMAKE_CURRENT_SOURCE_DIR}/tests/window_launcher_stand_in.cpp)

tarn_sources(tarn_window_support_sources ${CMAKE_CURRENT_SOURCE_DIR}/tests/window_support*.cpp)
tarn_sources(tarn_window_unit_sources ${CMAKE_CURRENT_SOURCE_DIR}/tests/window_unit_*.cpp)
tarn_sources(tarn_window_process_sources ${CMAKE_CURRENT_SOURCE_DIR}/tests/window_process_*.cpp)
tarn_sources(tarn_window_harness_sources ${CMAKE_CURRENT_SOURCE_DIR}/tests/window_harness_*.cpp)

function(tarn_window_test_program name)
  add_executable(${name} ${ARGN} ${tarn_window_support_sources})
  target_link_libraries(${name} PRIVATE tarn_updater_self_tests GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TARN_UPDATER_BUNDLE="${TARN_UPDATER_BUNDLE}"
    TARN_UPDATER_RESOURCES="${tarn_updater_resource_dir}"
    TARN_LAUNCHER_STAND_IN="$<TARGET_FILE:tarn_window_launcher_stand_in>"
    TARN_WINDOW_LSAN_SUPPRESSIONS="${CMAKE_CURRENT_SOURCE_DIR}/tests/window_lsan.supp")
  add_dependencies(${name} tarn_window_launcher_stand_in tarn_updater_resources TarnUpdater)
endfunction()

# In-process tests of the window-mode functions and the platform stand-ins.
tarn_window_test_program(tarn_updater_window_tests ${tarn_window_unit_sources})
gtest_discover_tests(tarn_updater_window_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS updater-window)

# The program in window mode, driven through its control channel, without the harness.
tarn_window_test_program(tarn_updater_window_process_tests ${tarn_window_process_sources})
gtest_discover_tests(tarn_updater_window_process_tests DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS updater-window TIMEOUT 120)

# End-to-end runs as the launcher starts the updater, inside the private mount namespace. The two
# runs that wait out the launcher (60 s, and 60 + 20 s) get entries of their own so they overlap.
tarn_window_test_program(tarn_updater_window_harness_tests ${tarn_window_harness_sources})
add_dependencies(tarn_updater_window_harness_tests tarn_mac_tools)
set(tarn_window_harness_filters
    "window_harness_quits_when_asked=WindowEndToEnd.LauncherThatQuitsOnlyWhenAskedLetsTheInstallGoOn"
    "window_harness_never_quits=WindowEndToEnd.LauncherThatNeverQuitsLeavesStatusRunning"
    "window_harness=*-WindowEndToEnd.LauncherThatQuitsOnlyWhenAskedLetsTheInstallGoOn:WindowEndToEnd.LauncherThatNeverQuitsLeavesStatusRunning")
foreach(entry ${tarn_window_harness_filters})
  string(FIND "${entry}" "=" split)
  string(SUBSTRING "${entry}" 0 ${split} test_name)
  math(EXPR after "${split} + 1")
  string(SUBSTRING "${entry}" ${after} -1 filter)
  add_test(NAME updater_${test_name}
           COMMAND ${TARN_UPDATER_HARNESS} --as-test-user --
                   $<TARGET_FILE:tarn_updater_window_harness_tests> --gtest_filter=${filter})
  set_tests_properties(updater_${test_name} PROPERTIES LABELS updater-harness TIMEOUT 600)
endforeach()
