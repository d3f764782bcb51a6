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

# tarn_layer(NAME DIR [DEPS ...]): a static library from every .cpp in DIR.
# Each layer of a subsystem owns one folder, so adding a source needs no edit here.
function(tarn_layer name dir)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  tarn_sources(sources ${dir}/*.cpp ${dir}/*.c)
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${L_DEPS})
endfunction()

# tarn_test(NAME DIR [PREFIX TEXT] [DEPS ...]): one GoogleTest program from every .cpp in DIR, registered
# with CTest; PREFIX goes before each test's name, so that a subsystem's tests share one name pattern.
function(tarn_test name dir)
  cmake_parse_arguments(T "" "PREFIX" "DEPS" ${ARGN})
  tarn_sources(sources ${dir}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set(prefix "")
  if(T_PREFIX)
    set(prefix TEST_PREFIX ${T_PREFIX})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${prefix} PROPERTIES LABELS ${name})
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

include(GoogleTest)
