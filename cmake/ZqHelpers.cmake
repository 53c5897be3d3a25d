# Helpers shared by every folder of the suite.

# Qt strictness for our own libraries and programs (tests are exempt).
function(zq_qt_strict target)
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
    QT_DISABLE_DEPRECATED_BEFORE=0x050F00)
endfunction()

# Sanitizer settings of every test ctest runs.
set(ZQ_SANITIZER_TEST_ENV
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp;ASAN_OPTIONS=detect_odr_violation=0;UBSAN_OPTIONS=print_stacktrace=1;TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp:second_deadlock_stack=1:history_size=4")

# zq_add_gtest(name SOURCES a.cpp ... LIBS lib ... [GUI] [PLAIN] [NETNS] [LABELS l ...]
#              [RESOURCE_LOCK r] [TIMEOUT s] [DEPENDS program ...])
# One GoogleTest program, run by ctest offscreen with its own temporary HOME
# and XDG folders (set up by the shared test main before Qt starts). NETNS:
# for tests of fixed ports, run in a private network namespace. DEPENDS: the
# programs the test starts (peers, tools, the program under test), built
# before it. LABELS tsan: a test of code with threads of its own, which
# scripts/tsan also builds (target zq_tsan_tests) and runs with
# ThreadSanitizer. PLAIN: a main without Qt (no private HOME either).
function(zq_add_gtest name)
  cmake_parse_arguments(ARG "GUI;PLAIN;NETNS" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  if(ARG_PLAIN)
    target_link_libraries(${name} PRIVATE zq_test_main_plain)
  elseif(ARG_GUI)
    target_link_libraries(${name} PRIVATE zq_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE zq_test_main_core)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(ARG_NETNS)
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/support/netns-run $<TARGET_FILE:${name}>
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    list(APPEND ARG_RESOURCE_LOCK zq_fixed_ports)
  else()
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZQ_BIN_DIR=${CMAKE_BINARY_DIR}/bin;ZQ_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZQ_TESTS_DIR=${CMAKE_BINARY_DIR}/tests;${ZQ_SANITIZER_TEST_ENV}")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if("tsan" IN_LIST ARG_LABELS)
    if(NOT TARGET zq_tsan_tests)
      add_custom_target(zq_tsan_tests)
    endif()
    add_dependencies(zq_tsan_tests ${name})
  endif()
  if(ARG_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
endfunction()

# zq_add_fuzzer(name SOURCES fuzz_x.cpp LIBS ... [SEEDS dir])
# With ZQ_FUZZ: a libFuzzer program. Without: the same entry point linked with
# a small driver that replays the seed files (and a few generated inputs), run
# by ctest as a regression test of the parser. Either way the seed folder and
# the fixture folder of zq_fuzz_fixture are listed, one a line, in
# fuzz-seeds/<name>, where scripts/fuzz finds them.
function(zq_add_fuzzer name)
  cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  # scripts/fuzz builds only these, so one broken program elsewhere cannot stop fuzzing.
  if(NOT TARGET zq_fuzzers)
    add_custom_target(zq_fuzzers)
  endif()
  add_dependencies(zq_fuzzers ${name})
  set(fixtures ${CMAKE_BINARY_DIR}/fuzz-fixtures/${name})
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-seeds/${name} "${ARG_SEEDS}\n${fixtures}\n")
  if(ZQ_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${name} PRIVATE zq_fuzz_replay)
    add_test(NAME ${name} COMMAND ${name} ${ARG_SEEDS} ${fixtures})
    set_tests_properties(${name} PROPERTIES TIMEOUT 120
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ZQ_SANITIZER_TEST_ENV}"
      LABELS fuzz)
  endif()
endfunction()

# zq_fuzz_fixture(target TOOL tool [ARGS arg ...] [KEEP glob ...])
# Seeds a fuzz target with what a fixture generator of tests/tools/ writes,
# instead of committed blobs: the tool runs with @DIR@ in ARGS standing for
# a scratch folder, and the files below it that match KEEP (every file when
# none is given) are copied, their paths flattened, into the target's
# fixture folder fuzz-fixtures/<target>/. Built with the tree.
function(zq_fuzz_fixture target)
  cmake_parse_arguments(ARG "" "TOOL" "ARGS;KEEP" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY zq_fuzz_fixtures ${target})
  get_property(all GLOBAL PROPERTY zq_fuzz_fixtures)
  list(LENGTH all n)
  set(out ${CMAKE_BINARY_DIR}/fuzz-fixtures/${target})
  set(work ${CMAKE_BINARY_DIR}/fuzz-fixtures/work/${n})
  set(stamp ${CMAKE_BINARY_DIR}/fuzz-fixtures/work/${n}.stamp)
  string(REPLACE ";" "\\;" args "${ARG_ARGS}")
  string(REPLACE ";" "\\;" keep "${ARG_KEEP}")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:${ARG_TOOL}> "-DARGS=${args}" "-DKEEP=${keep}"
            -DWORK=${work} -DOUT=${out} -DTAG=${n} -DSTAMP=${stamp} -P ${CMAKE_SOURCE_DIR}/cmake/ZqFuzzFixture.cmake
    DEPENDS ${ARG_TOOL} ${CMAKE_SOURCE_DIR}/cmake/ZqFuzzFixture.cmake
    COMMENT "Fuzz fixtures of ${target} from ${ARG_TOOL}"
    VERBATIM)
  add_custom_target(${target}_fixture_${n} ALL DEPENDS ${stamp})
  add_dependencies(zq_fuzzers ${target}_fixture_${n})
endfunction()

# zq_add_benchmark(name SOURCES ... LIBS ...): built with the tree, run by
# scripts/bench, never by ctest.
function(zq_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ZQ_BENCH)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  if(NOT TARGET zq_benchmarks)
    add_custom_target(zq_benchmarks)
  endif()
  add_dependencies(zq_benchmarks ${name})
endfunction()

# zq_add_subfolders([EXCEPT name ...]): adds every sub-folder of the current
# folder that has a CMakeLists.txt, in name order, so that a new subsystem's
# tests, benchmarks, fuzz targets or peers need no edit here.
function(zq_add_subfolders)
  cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
  file(GLOB dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT dirs)
  foreach(dir ${dirs})
    get_filename_component(leaf ${dir} NAME)
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt AND NOT leaf IN_LIST ARG_EXCEPT)
      add_subdirectory(${leaf})
    endif()
  endforeach()
endfunction()

# zq_add_lng_tables(name TABLES lng/a_en.txt ...): builds each text table
# (one "key<TAB>text" a line, see tests/tools/mklng) with mklng into
# ${CMAKE_BINARY_DIR}/lng/a_en.lng, under the custom target name. The tables
# are not put beside the programs, so tests keep seeing keys; scripts/demo
# lays them out for the programs it starts.
function(zq_add_lng_tables name)
  cmake_parse_arguments(ARG "" "" "TABLES" ${ARGN})
  set(outputs)
  foreach(table ${ARG_TABLES})
    get_filename_component(base ${table} NAME_WE)
    set(out ${CMAKE_BINARY_DIR}/lng/${base}.lng)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lng
      COMMAND mklng ${CMAKE_CURRENT_SOURCE_DIR}/${table} ${out}
      DEPENDS mklng ${CMAKE_CURRENT_SOURCE_DIR}/${table}
      COMMENT "Building the text table ${base}.lng")
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(${name} ALL DEPENDS ${outputs})
endfunction()
