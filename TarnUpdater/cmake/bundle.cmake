# The bundle's resources: Info.plist, the localised strings and the icon, laid out in
# "Tarn Updater.app" beside the program.
set(TARN_UPDATER_RESOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/resources)
add_custom_command(
  OUTPUT "${TARN_UPDATER_BUNDLE}/Contents/Info.plist"
         "${TARN_UPDATER_BUNDLE}/Contents/Resources/en.lproj/Localizable.strings"
         "${TARN_UPDATER_BUNDLE}/Contents/Resources/AppIcon.png"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${TARN_UPDATER_BUNDLE}/Contents/Resources/en.lproj"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TARN_UPDATER_RESOURCE_DIR}/Info.plist
          "${TARN_UPDATER_BUNDLE}/Contents/Info.plist"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TARN_UPDATER_RESOURCE_DIR}/en.lproj/Localizable.strings
          "${TARN_UPDATER_BUNDLE}/Contents/Resources/en.lproj/Localizable.strings"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TARN_UPDATER_RESOURCE_DIR}/AppIcon.png
          "${TARN_UPDATER_BUNDLE}/Contents/Resources/AppIcon.png"
  DEPENDS ${TARN_UPDATER_RESOURCE_DIR}/Info.plist ${TARN_UPDATER_RESOURCE_DIR}/en.lproj/Localizable.strings
          ${TARN_UPDATER_RESOURCE_DIR}/AppIcon.png
  COMMENT "Copying the updater bundle's resources")
add_custom_target(tarn_updater_resources ALL DEPENDS
  "${TARN_UPDATER_BUNDLE}/Contents/Info.plist"
  "${TARN_UPDATER_BUNDLE}/Contents/Resources/en.lproj/Localizable.strings"
  "${TARN_UPDATER_BUNDLE}/Contents/Resources/AppIcon.png")
add_dependencies(TarnUpdater tarn_updater_resources)
