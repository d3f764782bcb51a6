# Compiler flags shared by every target, and small functions that keep the subsystem build files short.

add_compile_options(-Wall -Wextra)
if(TARN_WERROR)
  add_compile_options(-Werror)
endif()
if(TARN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TARN_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TARN_FUZZ needs clang")
endif()

# The folder of this file and of the scripts its functions run.
set(TARN_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# tarn_sources(VAR PATTERN...): the files the patterns match. Matching none fails the configure:
# a folder that lost its sources must not quietly build less.
function(tarn_sources var)
  file(GLOB found CONFIGURE_DEPENDS ${ARGN})
  if(NOT found)
    message(FATAL_ERROR "no source in ${CMAKE_CURRENT_SOURCE_DIR} matches ${ARGN}")
  endif()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# Each layer of a subsystem owns one folder, so adding a source needs no edit here; which layer may
# use which is written in layers.txt (tarn_layer and tarn_layer_check).
include(${TARN_CMAKE_DIR}/layer_graph.cmake)

# tarn_test(NAME DIR [PREFIX TEXT] [LABEL TEXT] [TIMEOUT SECONDS] [SOURCES ...] [DEPS ...] [NO_DISCOVERY]):
# one GoogleTest program from every .cpp in DIR and the SOURCES, each of its tests a CTest entry labelled
# LABEL (default NAME), with the TIMEOUT when one is given; PREFIX goes before each test's name, so that a
# subsystem's tests share one name pattern. NO_DISCOVERY builds the program alone, for a caller that adds
# its runs itself (inside a harness, say).
function(tarn_test name dir)
  cmake_parse_arguments(T "NO_DISCOVERY" "PREFIX;LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  tarn_sources(sources ${dir}/*.cpp)
  add_executable(${name} ${sources} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(T_NO_DISCOVERY)
    return()
  endif()
  set(prefix "")
  if(T_PREFIX)
    set(prefix TEST_PREFIX ${T_PREFIX})
  endif()
  set(properties LABELS ${name})
  if(T_LABEL)
    set(properties LABELS ${T_LABEL})
  endif()
  if(T_TIMEOUT)
    list(APPEND properties TIMEOUT ${T_TIMEOUT})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${prefix} PROPERTIES ${properties})
endfunction()

# tarn_benchmark(NAME SOURCE [DEPS ...]): a Google Benchmark program, built but not run by CTest.
function(tarn_benchmark name source)
  if(NOT TARN_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "DEPS" ${ARGN})
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark Threads::Threads)
endfunction()

# tarn_export_check(NAME TARGET EXPECTED_LIST [LABELS ...]): a test that the shared library TARGET
# defines exactly the dynamic symbols named in EXPECTED_LIST (one a line): none missing, none more.
function(tarn_export_check name target expected)
  cmake_parse_arguments(E "" "" "LABELS" ${ARGN})
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}> -DEXPECTED=${expected}
                   -P ${TARN_CMAKE_DIR}/check_exported_symbols.cmake)
  if(E_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${E_LABELS}")
  endif()
endfunction()

# Every fuzz target runs under the same bounds, side by side with the others (ctest -L fuzz -j):
# seconds of fuzzing, seconds one input may take, the memory one target may use, and the seconds
# after which CTest gives up on a run that does not stop by itself.
set(TARN_FUZZ_SECONDS 30)
set(TARN_FUZZ_INPUT_TIMEOUT 10)
set(TARN_FUZZ_RSS_LIMIT_MB 2048)
set(TARN_FUZZ_TEST_TIMEOUT 120)

# tarn_fuzz_target(NAME SOURCE CORPUS DIR [COVERAGE LIBRARY...] [DEPS ...]): a libFuzzer program and
# its bounded CTest run, labelled fuzz; nothing without TARN_FUZZ. Each run starts from a fresh copy
# of the seeds in DIR, so new inputs stay in the build tree and no run starts from an earlier run's.
# COVERAGE names the libraries whose code the target explores: they are built with coverage feedback,
# and a program that links them gets the sanitizer runtimes their instrumentation calls (a shared
# library leaves those to the program that loads it).
function(tarn_fuzz_target name source)
  if(NOT TARN_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "COVERAGE;DEPS" ${ARGN})
  if(NOT F_CORPUS OR NOT IS_DIRECTORY ${F_CORPUS})
    message(FATAL_ERROR "fuzz target ${name} has no seed folder (CORPUS ${F_CORPUS})")
  endif()
  foreach(library ${F_COVERAGE})
    target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
    target_link_options(${library} INTERFACE
                        $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-fsanitize=address,undefined>)
  endforeach()
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_DEPS})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  add_test(NAME ${name}
           COMMAND sh -c "rm -rf '${work}' && mkdir -p '${work}' && cp -R '${F_CORPUS}'/. '${work}' && exec '$<TARGET_FILE:${name}>' -max_total_time=${TARN_FUZZ_SECONDS} -timeout=${TARN_FUZZ_INPUT_TIMEOUT} -rss_limit_mb=${TARN_FUZZ_RSS_LIMIT_MB} '${work}'")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${TARN_FUZZ_TEST_TIMEOUT})
endfunction()

include(GoogleTest)
