# velmora_module(<target> [DEPS <targets...>])
# One static library per module folder from every .cpp beside this CMakeLists that is not a
# test or benchmark, and one test executable from every *_test.cpp. Every *_fuzz.cpp becomes a
# fuzz program (see velmora_fuzz_target).
function(velmora_module target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  list(FILTER sources EXCLUDE REGEX "_(test|bench|fuzz)\\.cpp$")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  velmora_warnings(${target})
  set_property(GLOBAL APPEND PROPERTY VELMORA_LIBRARIES ${target})
  if(VELMORA_TESTS AND tests)
    add_executable(${target}_test ${tests})
    target_link_libraries(${target}_test PRIVATE ${target} ${ARG_TEST_DEPS} velmora_testing GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target}_test PRIVATE VELMORA_TESTDATA_DIR="${VELMORA_TESTDATA_DIR}")
    velmora_warnings(${target}_test)
    add_test(NAME ${target} COMMAND ${target}_test)
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "VELMORA_TESTDATA=${VELMORA_TESTDATA_DIR}")
  endif()
  file(GLOB fuzzers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp")
  foreach(fuzzer IN LISTS fuzzers)
    velmora_fuzz_target(${fuzzer} ${target} ${ARG_TEST_DEPS})
  endforeach()
endfunction()

# velmora_fuzz_target(<source> <libraries...>)
# A fuzz target NAME_fuzz.cpp defines LLVMFuzzerTestOneInput; its corpus is fuzz/corpus/NAME and
# its past findings fuzz/regressions/NAME. With VELMORA_FUZZ (clang) it becomes the libFuzzer
# program NAME_fuzz; in the test configuration it becomes NAME_fuzz_replay, which feeds every file
# of both folders to the target once, and the test fuzz_NAME runs it under the build's sanitizers.
# A fuzz build has none of the test helpers that need the test framework (velmora_testing and
# velmora_testing_env) and leaves them out; the in-memory streams are built in both.
function(velmora_fuzz_target source)
  get_filename_component(program ${source} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${program})
  set(libraries ${ARGN})
  if(VELMORA_FUZZ)
    list(FILTER libraries EXCLUDE REGEX "^velmora_testing(_env)?$")
  endif()
  if(VELMORA_FUZZ)
    add_executable(${program} ${source})
    target_link_libraries(${program} PRIVATE ${libraries})
    target_link_options(${program} PRIVATE -fsanitize=fuzzer)
    add_dependencies(velmora_fuzzers ${program})
  elseif(VELMORA_TESTS)
    add_executable(${program}_replay ${source})
    target_link_libraries(${program}_replay PRIVATE ${libraries} velmora_fuzz_replay)
    velmora_warnings(${program}_replay)
    add_test(NAME fuzz_${name} COMMAND ${program}_replay
      ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name} ${CMAKE_SOURCE_DIR}/fuzz/regressions/${name})
    # As under libFuzzer's allocation limit, one allocation far beyond any input (a size taken
    # from a header and reserved up front) stops the replay; 80 MiB leaves room for a vault row.
    set_tests_properties(fuzz_${name} PROPERTIES ENVIRONMENT
      "VELMORA_TESTDATA=${VELMORA_TESTDATA_DIR};ASAN_OPTIONS=max_allocation_size_mb=80")
  endif()
endfunction()

function(velmora_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>
    # g++ 12 pairs the sized delete of Asio's coroutine frames with the wrong allocation function
    # in coroutines that return co_await results, a false alarm; ASan still checks real pairs.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
  if(VELMORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    # With the optimiser on, g++ 12 reports moves of variants and inserts into byte vectors that
    # it has inlined as uninitialised or out-of-bounds reads, a false alarm that appears and
    # vanishes with unrelated code; they stay warnings there, and the unoptimised test build
    # (where they do not arise falsely) still treats them as errors.
    if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
      target_compile_options(${target} PRIVATE
        $<$<CXX_COMPILER_ID:GNU>:-Wno-error=maybe-uninitialized -Wno-error=array-bounds>)
    endif()
  endif()
endfunction()

# velmora_bench(<name> <sources...> DEPS <targets...>)
function(velmora_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  velmora_warnings(${name})
endfunction()
