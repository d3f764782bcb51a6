# Run as cmake -DWORK=<folder> -DCHECK=<check_layer_graph.cmake> -P check_layer_graph_test.cmake:
# makes three small layers in WORK (low, high, and side with a subfolder of its own), checks them once
# under a graph that allows what they do and once under one that does not, and fails unless the
# first check passes and the second names exactly each include and link that reaches across.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/low/low.h "#pragma once\n")
file(WRITE ${WORK}/high/high.h "#pragma once\n#include <vector>\n\n#include \"low/low.h\"\n")
file(WRITE ${WORK}/high/high.cpp "#include \"high.h\"\n")
file(WRITE ${WORK}/side/side.cpp
     "#include \"high/high.h\"\n#include \"low/low.h\"\n#include \"other/other.h\"\n#include \"gone.h\"\n")
file(WRITE ${WORK}/side/old.h "#include \"../high/high.h\"\n")
file(WRITE ${WORK}/side/inner/inner.h "  #  include <high/high.h>  // spelled oddly\n")
file(WRITE ${WORK}/other/other.h "#pragma once\n")

# graph(FILE SIDE_USES LOW_LINKS): the description tarn_layer_check would write for the fixture.
function(graph file side_uses low_links)
  file(WRITE ${file}
       "layer low\nfolder ${WORK}/low\nuses \nincludes ${WORK}\nlinks ${low_links}\n"
       "layer high\nfolder ${WORK}/high\nuses low\nincludes ${WORK}\nlinks low|Threads::Threads\n"
       "layer side\nfolder ${WORK}/side\nuses ${side_uses}\nincludes ${WORK}|/usr/include\nlinks low\n")
endfunction()

function(check file out_status out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DGRAPH=${file} -DROOT=${WORK} -P ${CHECK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  set(${out_status} ${status} PARENT_SCOPE)
  set(${out_text} "${output}${errors}" PARENT_SCOPE)
endfunction()

graph(${WORK}/allowed.txt "low|high" "")
check(${WORK}/allowed.txt status text)
set(passed "-- 3 layers, 6 files: every include and link follows the graph\n")
if(NOT status EQUAL 0 OR NOT text STREQUAL passed)
  message(FATAL_ERROR "the allowed fixture should pass with \"${passed}\", got ${status}:\n${text}")
endif()

graph(${WORK}/broken.txt "low" "high")
check(${WORK}/broken.txt status text)
set(reported "layers reach where the graph does not let them:
  low may not link high
  side/inner/inner.h: side may not include <high/high.h> of high
  side/old.h: side may not include \"../high/high.h\" of high
  side/side.cpp: side may not include \"high/high.h\" of high
CMake Error at ")
string(FIND "${text}" "${reported}" at)
string(FIND "${text}" "4 includes or links break the layer graph" counted)
if(status EQUAL 0 OR NOT at EQUAL 0 OR counted EQUAL -1)
  message(FATAL_ERROR "the broken fixture should fail with\n${reported}got ${status}:\n${text}")
endif()
message(STATUS "the check passes the allowed fixture and names each reach-across of the broken one")
