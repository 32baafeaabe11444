# zarvo_library(NAME [AUTOMOC] SOURCES ... LINKS ... PRIVATE_LINKS ...): one shared library
# of the project. LINKS are what its public headers need; PRIVATE_LINKS only its sources.
# AUTOMOC for libraries that declare QObjects. PLATFORM libraries are included through their
# folder ("audiounit/Graph.h"), so that a consumer's include lines show what it depends on.
function(zarvo_library name)
  cmake_parse_arguments(ARG "AUTOMOC;PLATFORM" "" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ${ARG_AUTOMOC})
  if(ARG_PLATFORM)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/.. PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
endfunction()

# zarvo_test(NAME SOURCES ... LINKS ...): one GoogleTest program, run with a temporary
# HOME and XDG folders (tests/common). Suites named *ThreadsTest test our own concurrency:
# they carry the label "threads" and also run in the thread-sanitizer build.
function(zarvo_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ZarvoTestSupport ${ARG_LINKS})
  target_compile_definitions(${name} PRIVATE
    ZARVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZARVO_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  set(_env "QT_QPA_PLATFORM=offscreen")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "-*ThreadsTest.*"
    PROPERTIES ENVIRONMENT "${_env}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "*ThreadsTest.*"
    PROPERTIES LABELS threads ENVIRONMENT "${_env}")
endfunction()

# zarvo_fuzzer(NAME SOURCES ... LINKS ...): a libFuzzer target, built when ZARVO_FUZZ is on.
function(zarvo_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  if(NOT ZARVO_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  set_property(GLOBAL APPEND PROPERTY ZARVO_FUZZERS ${name})
endfunction()
