# The updater's layers: one library per folder, linked to the layers below that it uses, and a build
# step that checks every quoted include of a layer's files against the same graph, since a header
# used across the layers (an inline class, a constant) shows in no link.

# tarn_updater_layer(TARGET FOLDER [USES LAYER...] [DEPS LIBRARY...]): FOLDER's library (static from
# its .cpp files, an interface library for headers alone), linked to the layer libraries it USES and
# to the outside libraries in DEPS. Its files may include headers of FOLDER and of what it USES.
function(tarn_updater_layer target folder)
  cmake_parse_arguments(L "" "" "USES;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC ${L_USES} ${L_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${L_USES} ${L_DEPS})
  endif()
  tarn_updater_layer_rule(${folder} USES ${L_USES})
  get_property(folders GLOBAL PROPERTY TARN_UPDATER_MAY_INCLUDE_${folder})
  set_property(TARGET ${target} PROPERTY TARN_UPDATER_MAY_INCLUDE ${folders})
endfunction()

# tarn_updater_layer_rule(FOLDER [USES LAYER...]): the files of FOLDER (programs, say, not a
# library) may include headers of FOLDER and of the layers it USES, and of what those use.
function(tarn_updater_layer_rule folder)
  cmake_parse_arguments(R "" "" "USES" ${ARGN})
  set(folders ${folder})
  foreach(layer ${R_USES})
    get_property(below TARGET ${layer} PROPERTY TARN_UPDATER_MAY_INCLUDE)
    list(APPEND folders ${below})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set_property(GLOBAL PROPERTY TARN_UPDATER_MAY_INCLUDE_${folder} ${folders})
  set_property(GLOBAL APPEND PROPERTY TARN_UPDATER_LAYER_FOLDERS ${folder})
endfunction()

# tarn_updater_layer_check(): the build step, run whenever a layer's file changes; it fails the build
# on an include that the graph does not allow.
function(tarn_updater_layer_check)
  get_property(layer_folders GLOBAL PROPERTY TARN_UPDATER_LAYER_FOLDERS)
  set(rules "")
  set(files "")
  foreach(folder ${layer_folders})
    get_property(folders GLOBAL PROPERTY TARN_UPDATER_MAY_INCLUDE_${folder})
    list(JOIN folders " " line)
    string(APPEND rules "${line}\n")
    file(GLOB folder_files CONFIGURE_DEPENDS ${folder}/*.h ${folder}/*.cpp)
    list(APPEND files ${folder_files})
  endforeach()
  set(rules_file ${CMAKE_CURRENT_BINARY_DIR}/layer-rules.txt)
  file(CONFIGURE OUTPUT ${rules_file} CONTENT "${rules}" @ONLY)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/layer-check.stamp)
  set(script ${CMAKE_CURRENT_SOURCE_DIR}/cmake/check_layer_includes.cmake)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_SOURCE_DIR} -DRULES=${rules_file} -P ${script}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${script} ${rules_file} ${files}
    COMMENT "Checking the includes of the updater's layers"
    VERBATIM)
  add_custom_target(tarn_updater_layer_check ALL DEPENDS ${stamp})
endfunction()
