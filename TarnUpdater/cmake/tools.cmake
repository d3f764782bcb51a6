# The stand-in macOS tools, one program each, laid out under their macOS paths so that the harness
# can lay them over /usr/bin and /usr/sbin. The updater runs them, so they are built with it.
set(TARN_UPDATER_TOOLS_ROOT "${CMAKE_CURRENT_BINARY_DIR}/macos-tools")
set(tarn_mac_tool_locations
    codesign=usr/bin pkgbuild=usr/bin ditto=usr/bin open=usr/bin stat=usr/bin chmod=usr/bin
    spctl=usr/sbin pkgutil=usr/sbin installer=usr/sbin)

tarn_layer(tarn_mac_tool_support)
# The layer of the tools' own files, which each tool links: the layers the graph lets them use.
add_library(tarn_mac_tool_programs INTERFACE)
tarn_layer_uses(tarn_mac_tool_programs tool_uses)
target_link_libraries(tarn_mac_tool_programs INTERFACE ${tool_uses})

add_custom_target(tarn_mac_tools)
foreach(entry ${tarn_mac_tool_locations})
  string(REPLACE "=" ";" parts ${entry})
  list(GET parts 0 tool)
  list(GET parts 1 folder)
  add_executable(tarn_tool_${tool} tools/${tool}.cpp)
  target_link_libraries(tarn_tool_${tool} PRIVATE tarn_mac_tool_programs)
  set_target_properties(tarn_tool_${tool} PROPERTIES OUTPUT_NAME ${tool}
                        RUNTIME_OUTPUT_DIRECTORY "${TARN_UPDATER_TOOLS_ROOT}/${folder}")
  add_dependencies(tarn_mac_tools tarn_tool_${tool})
endforeach()
add_dependencies(TarnUpdater tarn_mac_tools)
