# zarvo_library(NAME [AUTOMOC] SOURCES ... LINKS ... PRIVATE_LINKS ...): one shared library
# of the project. LINKS are what its public headers need; PRIVATE_LINKS only its sources.
# AUTOMOC for libraries that declare QObjects. PLATFORM libraries are included through their
# folder ("audiounit/Graph.h"), so that a consumer's include lines show what it depends on.
#
# ARCHIVE also makes NAMEStatic, an archive of the same objects (compiled once) for a small
# program that should load only what it uses: linked with --as-needed, it takes only the
# objects it reaches, and the shared libraries those need. Its links to other ARCHIVE
# libraries go to their archives.
function(zarvo_library name)
  cmake_parse_arguments(ARG "AUTOMOC;PLATFORM;ARCHIVE" "" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  if(ARG_ARCHIVE)
    set(_compiled ${name}Objects)
    add_library(${_compiled} OBJECT ${ARG_SOURCES})
    set_target_properties(${_compiled} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    add_library(${name} SHARED $<TARGET_OBJECTS:${_compiled}>)
    add_library(${name}Static STATIC $<TARGET_OBJECTS:${_compiled}>)
    set(_static_links "")
    set(_static_private_links "")
    foreach(_kind IN ITEMS links private_links)
      string(TOUPPER "ARG_${_kind}" _arg)
      foreach(_link IN LISTS ${_arg})
        if(TARGET ${_link}Static)
          list(APPEND _static_${_kind} ${_link}Static)
        else()
          list(APPEND _static_${_kind} ${_link})
        endif()
      endforeach()
    endforeach()
    set(_targets ${_compiled} ${name} ${name}Static)
  else()
    set(_compiled ${name})
    add_library(${name} SHARED ${ARG_SOURCES})
    set(_targets ${name})
  endif()
  set_target_properties(${_compiled} PROPERTIES AUTOMOC ${ARG_AUTOMOC})
  foreach(_target IN LISTS _targets)
    if(ARG_PLATFORM)
      target_include_directories(${_target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/.. PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    else()
      target_include_directories(${_target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
  endforeach()
  target_link_libraries(${_compiled} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  if(ARG_ARCHIVE)
    target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
    target_link_libraries(${name}Static PUBLIC ${_static_links} PRIVATE ${_static_private_links})
  endif()
  _zarvo_library_pch(${_compiled} ${ARG_LINKS} ${ARG_PRIVATE_LINKS})
endfunction()

# Most of a library file's compile time goes to the standard library's and Qt's headers,
# the same in every file: each library precompiles them once. Qt's only where the library
# reaches Qt (the plain C++ engines below VLBase do not), the widgets' only above VLBaseUI.
option(ZARVO_LIBRARY_PCH "Precompile the common headers of each library" ON)
set(_zarvo_pch_std <algorithm> <array> <atomic> <cmath> <cstdint> <cstring> <functional> <limits>
    <map> <memory> <mutex> <optional> <string> <utility> <vector>)
set(_zarvo_pch_qt <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QObject>
    <QString> <QStringList> <QVariant> <QVariantList> <QVariantMap>)
set(_zarvo_pch_widgets <QApplication> <QLabel> <QPainter> <QWidget>)
function(_zarvo_library_pch name)
  if(NOT ZARVO_LIBRARY_PCH)
    return()
  endif()
  set(_headers ${_zarvo_pch_std})
  set(_qt OFF)
  set(_widgets OFF)
  foreach(_link IN LISTS ARGN)
    if(_link MATCHES "^(Qt6::|VL|Zarvo(App|Desktop|MetadataQuery|AudioHW))")
      set(_qt ON)
    endif()
    if(_link MATCHES "^(Qt6::Widgets|VLBaseUI|VLUtilities|VLWaveView|ZarvoApp)$")
      set(_widgets ON)
    endif()
  endforeach()
  if(_qt)
    list(APPEND _headers ${_zarvo_pch_qt})
  endif()
  if(_widgets)
    list(APPEND _headers ${_zarvo_pch_widgets})
  endif()
  target_precompile_headers(${name} PRIVATE ${_headers})
endfunction()

# zarvo_test(NAME SOURCES ... LINKS ...): one GoogleTest program; each process of it has a
# temporary HOME and XDG folders (tests/common), shared by the tests of a group
# (ZARVO_TEST_GROUP). Suites named *ThreadsTest test our own concurrency:
# they carry the label "threads" and also run in the thread-sanitizer build.
function(zarvo_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  # The thread-sanitizer build only runs the threads suites: compiling the other test files
  # there would cost most of its build time for nothing. Files without any test (main, fixtures,
  # helpers) stay, since the threads suites may need them.
  set(_sources ${ARG_SOURCES})
  set(_skip OFF)
  set(_has_threads OFF)
  if("thread" IN_LIST ZARVO_SANITIZE)
    set(_sources "")
    foreach(_src IN LISTS ARG_SOURCES)
      cmake_path(ABSOLUTE_PATH _src OUTPUT_VARIABLE _path)
      if(NOT EXISTS "${_path}" OR IS_DIRECTORY "${_path}")
        list(APPEND _sources ${_src})
        continue()
      endif()
      file(STRINGS "${_path}" _tests REGEX "^[ \t]*${_zarvo_test_macro}[ \t]*\\(")
      file(STRINGS "${_path}" _threads
           REGEX "^[ \t]*${_zarvo_test_macro}[ \t]*\\([ \t]*[A-Za-z0-9_]*ThreadsTest[ \t]*,")
      if(_threads OR NOT _tests)
        list(APPEND _sources ${_src})
      endif()
      if(_threads)
        set(_has_threads ON)
      endif()
    endforeach()
    if(NOT _has_threads)
      # Still a target, so that the lines after zarvo_test() that configure it keep working;
      # outside "all" and without tests it costs nothing.
      set(_sources ${ARG_SOURCES})
      set(_skip ON)
    endif()
  endif()
  if(_skip)
    add_executable(${name} EXCLUDE_FROM_ALL ${_sources})
  else()
    add_executable(${name} ${_sources})
  endif()
  target_link_libraries(${name} PRIVATE ZarvoTestSupport ${ARG_LINKS})
  _zarvo_test_flags(${name})
  # Paths of built programs reach the tests through one generated file rather than compile
  # definitions: a definition that holds the build's absolute path would differ between two
  # checkouts and make every file of the program miss ccache.
  set(_paths_cpp ${CMAKE_CURRENT_BINARY_DIR}/${name}_paths.cpp)
  target_sources(${name} PRIVATE ${_paths_cpp})
  set_source_files_properties(${_paths_cpp} PROPERTIES GENERATED TRUE SKIP_PRECOMPILE_HEADERS ON)
  # Deferred to the end of the top-level list, so that lines after zarvo_test() can add paths;
  # EVAL fixes the arguments now (a deferred call expands them only when it runs).
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _zarvo_write_test_paths [[${name}]] [[${_paths_cpp}]])")
  target_precompile_headers(${name} REUSE_FROM ZarvoTestHeaders)
  if(_skip)
    return()
  endif()
  # Suites that drive the real program on an X server of their own: two such groups at once
  # on a small machine starve each other's programs past the tests' waits.
  set(_x_suites "")
  foreach(_src IN LISTS _sources)
    cmake_path(ABSOLUTE_PATH _src OUTPUT_VARIABLE _path)
    if(EXISTS "${_path}" AND NOT IS_DIRECTORY "${_path}")
      file(STRINGS "${_path}" _uses_x REGEX "XSession")
      if(_uses_x)
        file(STRINGS "${_path}" _tests REGEX "^[ \t]*${_zarvo_test_macro}[ \t]*\\([ \t]*[A-Za-z0-9_]+")
        foreach(_test IN LISTS _tests)
          string(REGEX REPLACE "^[ \t]*${_zarvo_test_macro}[ \t]*\\([ \t]*([A-Za-z0-9_]+).*$" "\\2" _suite "${_test}")
          list(APPEND _x_suites ${_suite})
        endforeach()
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _x_suites)
  # CTest lists the tests when it runs, from the program built then (cmake/ZarvoTestShards.cmake).
  set(_ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_ctest.cmake)
  file(GENERATE OUTPUT ${_ctest_file} CONTENT
"set(_zt_program [==[$<TARGET_FILE:${name}>]==])
set(_zt_name [==[${name}]==])
set(_zt_dir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(_zt_runner [==[${PROJECT_SOURCE_DIR}/scripts/gtest-shard]==])
set(_zt_result [==[${PROJECT_SOURCE_DIR}/scripts/gtest-result]==])
set(_zt_group ${ZARVO_TEST_GROUP})
set(_zt_env QT_QPA_PLATFORM=offscreen)
set(_zt_timeout 1800)
set(_zt_x_suites [==[${_x_suites}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/ZarvoTestShards.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_ctest_file})
endfunction()

# A test program's tests run in groups of this many per process; each still passes or fails
# by its own name. 1 runs every test in a process of its own.
set(ZARVO_TEST_GROUP 25 CACHE STRING "Tests run in one process")

function(_zarvo_test_sanitize name)
  if(NOT ZARVO_SANITIZE OR ZARVO_TEST_SANITIZE STREQUAL "same")
    return()
  endif()
  get_target_property(_options ${name} COMPILE_OPTIONS)
  list(REMOVE_ITEM _options ${ZARVO_SANITIZE_COMPILE_OPTIONS})
  if(ZARVO_TEST_SANITIZE)
    list(JOIN ZARVO_TEST_SANITIZE "," _test_san)
    list(APPEND _options -fsanitize=${_test_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  endif()
  set_property(TARGET ${name} PROPERTY COMPILE_OPTIONS ${_options})
endfunction()

# zarvo_test_paths(NAME KEY VALUE [KEY VALUE ...]): paths the test program NAME reads with
# ZarvoTest::builtPath(KEY); VALUE may be a generator expression ($<TARGET_FILE:tool>).
function(zarvo_test_paths name)
  set_property(GLOBAL APPEND PROPERTY ZARVO_TEST_PATHS_${name} ${ARGN})
endfunction()

function(_zarvo_write_test_paths name file)
  get_property(_pairs GLOBAL PROPERTY ZARVO_TEST_PATHS_${name})
  set(_rows "")
  while(_pairs)
    list(POP_FRONT _pairs _key _value)
    string(APPEND _rows "    \"${_key}\", \"${_value}\",\n")
  endwhile()
  file(GENERATE OUTPUT ${file} CONTENT
"// Generated by CMake: the paths this test program reads with ZarvoTest::builtPath().
extern const char *const zarvoTestBuiltPaths[];
const char *const zarvoTestBuiltPaths[] = {
${_rows}    nullptr,
};
")
endfunction()

# Test files spend most of their compile time in the same headers (GoogleTest, Qt, the
# audio-file model, the workspace), so every test program reuses one precompiled header, made
# for ZarvoTestHeaders (tests/CMakeLists.txt), which links what the programs link and so has
# their definitions. A program may define more (Qt's test module, its own); one that defined a
# macro differently would fail to compile, not compile wrongly.
set(_zarvo_test_macro "(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)")
set(_zarvo_test_pch_headers
  <gtest/gtest.h> <QByteArray> <QCoreApplication> <QDir> <QFile> <QFileInfo> <QJsonArray>
  <QJsonDocument> <QJsonObject> <QString> <QStringList> <algorithm> <atomic> <cmath>
  <functional> <memory> <string> <thread> <vector> [["ZarvoTest.h"]] [["VLFile.h"]]
  [["VLAudioFile.h"]] [["VLEditList.h"]] [["VLAudioFileWriter.h"]] [["ZVWorkspace.h"]])
# What every test program and the header's own program are compiled with: the shared header
# is only valid for programs compiled as it was.
function(_zarvo_test_flags name)
  _zarvo_test_sanitize(${name})
  target_compile_options(${name} PRIVATE ${ZARVO_TEST_COMPILE_OPTIONS})
endfunction()

function(_zarvo_test_headers name)
  _zarvo_test_flags(${name})
  target_precompile_headers(${name} PRIVATE ${_zarvo_test_pch_headers})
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
