# The layer graph (layers.txt at the top of the tree) and the libraries built from it. A layer is
# the library or program target of its name: tarn_layer makes it from the layer's folder, or a
# subsystem makes it another way (an interface library, for a layer of several programs) and links
# it to the layers the graph lets it use (tarn_layer_uses); tarn_layer_check holds every layer to the
# graph either way.

# tarn_layer_graph(FILE): reads the graph; each layer keeps its folder and the layers it may use.
function(tarn_layer_graph file)
  file(STRINGS ${file} lines)
  get_property(known GLOBAL PROPERTY TARN_LAYERS)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" words "${line}")
    list(POP_FRONT words layer folder)
    if(NOT folder OR NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder})
      message(FATAL_ERROR "${file}: layer ${layer} has no folder ${folder}")
    endif()
    if(layer IN_LIST known)
      message(FATAL_ERROR "${file}: layer ${layer} is listed twice")
    endif()
    foreach(used IN LISTS words)
      if(NOT used IN_LIST known)
        message(FATAL_ERROR "${file}: ${layer} may use only layers listed above it, not ${used}")
      endif()
    endforeach()
    list(APPEND known ${layer})
    set_property(GLOBAL PROPERTY TARN_LAYER_FOLDER_${layer} ${PROJECT_SOURCE_DIR}/${folder})
    set_property(GLOBAL PROPERTY TARN_LAYER_USES_${layer} ${words})
  endforeach()
  set_property(GLOBAL PROPERTY TARN_LAYERS ${known})
endfunction()

# tarn_layer_uses(NAME VAR): the layers the graph lets NAME use.
function(tarn_layer_uses name var)
  get_property(uses GLOBAL PROPERTY TARN_LAYER_USES_${name})
  set(${var} ${uses} PARENT_SCOPE)
endfunction()

# tarn_layer(NAME [PROGRAM] [EXCLUDE FILE...] [DEPS ...]): the layer's static library (its program
# with PROGRAM) from every .cpp and .c in its folder but the EXCLUDEd ones, linked to the layers the
# graph lets it use. DEPS are libraries outside the graph.
function(tarn_layer name)
  cmake_parse_arguments(L "PROGRAM" "" "EXCLUDE;DEPS" ${ARGN})
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tarn_layer(${name}): unexpected ${L_UNPARSED_ARGUMENTS}")
  endif()
  get_property(folder GLOBAL PROPERTY TARN_LAYER_FOLDER_${name})
  if(NOT folder)
    message(FATAL_ERROR "tarn_layer(${name}): ${name} is no layer of the graph")
  endif()
  tarn_layer_uses(${name} uses)
  tarn_sources(sources ${folder}/*.cpp ${folder}/*.c)
  foreach(excluded IN LISTS L_EXCLUDE)
    list(REMOVE_ITEM sources ${folder}/${excluded})
  endforeach()
  if(L_PROGRAM)
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${uses} ${L_DEPS})
  else()
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${uses} ${L_DEPS})
  endif()
endfunction()

# tarn_layer_check(NAME): the test NAME, which holds every layer of the graph to it (see
# check_layer_graph.cmake), and NAME_catches_reach_across, which shows that the check fails on a
# fixture that breaks a graph of its own. Called once every layer's target exists.
function(tarn_layer_check name)
  get_property(layers GLOBAL PROPERTY TARN_LAYERS)
  set(graph "")
  foreach(layer IN LISTS layers)
    if(NOT TARGET ${layer})
      message(FATAL_ERROR "layer ${layer} of the graph has no target of that name")
    endif()
    get_property(folder GLOBAL PROPERTY TARN_LAYER_FOLDER_${layer})
    get_property(uses GLOBAL PROPERTY TARN_LAYER_USES_${layer})
    # An interface library (a layer of several programs, say) builds nothing itself: its files
    # see what it passes on to those that link it.
    get_target_property(type ${layer} TYPE)
    set(passed "")
    if(type STREQUAL "INTERFACE_LIBRARY")
      set(passed INTERFACE_)
    endif()
    # Lists are written with "|" between their items, one list a line.
    string(REPLACE ";" "|" uses "${uses}")
    string(APPEND graph "layer ${layer}\nfolder ${folder}\nuses ${uses}\n"
           "includes $<JOIN:$<TARGET_PROPERTY:${layer},${passed}INCLUDE_DIRECTORIES>,|>\n"
           "links $<JOIN:$<TARGET_PROPERTY:${layer},${passed}LINK_LIBRARIES>,|>\n")
  endforeach()
  set(described ${CMAKE_BINARY_DIR}/layer_graph.txt)
  file(GENERATE OUTPUT ${described} CONTENT "${graph}")
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DGRAPH=${described} -DROOT=${PROJECT_SOURCE_DIR}
                   -P ${TARN_CMAKE_DIR}/check_layer_graph.cmake)
  add_test(NAME ${name}_catches_reach_across
           COMMAND ${CMAKE_COMMAND} -DWORK=${CMAKE_BINARY_DIR}/layer_graph_fixture
                   -DCHECK=${TARN_CMAKE_DIR}/check_layer_graph.cmake
                   -P ${TARN_CMAKE_DIR}/check_layer_graph_test.cmake)
  set_tests_properties(${name} ${name}_catches_reach_across PROPERTIES LABELS layers)
endfunction()
