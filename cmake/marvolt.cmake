# Under the sanitizers every test executable carries the leak suppressions of
# cmake/lsan-suppressions.txt (third-party libraries only, each with its reason), compiled
# in so that they hold however the test is started; leaks anywhere else fail the test.
# Executables of tests that open a display also take full malloc stacks (slower, so only
# there): see marvolt_folder's TESTS_OPEN_DISPLAY.
if(MARVOLT_SANITIZE)
  file(READ ${CMAKE_CURRENT_LIST_DIR}/lsan-suppressions.txt MARVOLT_LSAN_SUPPRESSIONS_TEXT)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp.in
                 ${CMAKE_BINARY_DIR}/generated/sanitizer_defaults.cpp @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/lsan-suppressions.txt)
endif()

# marvolt_module(NAME <target> DIR <folder> [DEPS ...] [TEST_DEPS ...] [EXCLUDE <regex>]
#                [FULL_MALLOC_STACKS])
#
# One static library from every .cpp below DIR except *_test.cpp, and one GoogleTest
# executable <target>_tests from the *_test.cpp files beside them. Sources are globbed,
# so adding a file needs no edit here; re-run happens on the next build. FULL_MALLOC_STACKS:
# the test executable records malloc stacks with the slow, complete unwinder.
function(marvolt_module)
  cmake_parse_arguments(M "FULL_MALLOC_STACKS" "NAME;DIR" "DEPS;TEST_DEPS;EXCLUDE;INCLUDE" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS "${M_DIR}/*.cpp")
  set(lib_sources)
  set(test_sources)
  foreach(f IN LISTS all_sources)
    set(skip OFF)
    foreach(rx IN LISTS M_EXCLUDE)
      if(f MATCHES "${rx}")
        set(skip ON)
      endif()
    endforeach()
    if(skip)
      continue()
    endif()
    if(f MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${f})
    else()
      list(APPEND lib_sources ${f})
    endif()
  endforeach()
  if(lib_sources)
    add_library(${M_NAME} STATIC ${lib_sources})
    target_link_libraries(${M_NAME} PUBLIC ${M_DEPS})
    target_include_directories(${M_NAME} PUBLIC ${M_INCLUDE})
  else()
    add_library(${M_NAME} INTERFACE)
    target_link_libraries(${M_NAME} INTERFACE ${M_DEPS})
    target_include_directories(${M_NAME} INTERFACE ${M_INCLUDE})
  endif()
  if(test_sources)
    add_executable(${M_NAME}_tests ${test_sources})
    target_link_libraries(${M_NAME}_tests PRIVATE ${M_NAME} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
    # Where the tests find their fixtures, whatever folder they run in.
    target_compile_definitions(${M_NAME}_tests PRIVATE MARVOLT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    if(MARVOLT_SANITIZE)
      target_sources(${M_NAME}_tests PRIVATE ${CMAKE_BINARY_DIR}/generated/sanitizer_defaults.cpp)
      if(M_FULL_MALLOC_STACKS)
        target_compile_definitions(${M_NAME}_tests PRIVATE MARVOLT_FULL_MALLOC_STACKS)
      endif()
    endif()
    gtest_discover_tests(${M_NAME}_tests DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1")
  endif()
endfunction()

# marvolt_folder(<folder> [USES <folder>...] [EXTERNAL <target>...]
#                [TEST_USES <folder>...] [TEST_EXTERNAL <target>...] [TESTS_OPEN_DISPLAY])
#
# One folder of src/ as one layer of the application: the static library marvolt_<folder>
# from src/<folder>/**.cpp and the test executable marvolt_<folder>_tests from its
# *_test.cpp files (see marvolt_module).
#
#   USES       the folders of src/ that this folder's code may include and link. This list is
#              the layer rule: scripts/check-layers fails the build's tests when a source of
#              the folder includes a header of any other folder. Only what the architecture
#              draws below the folder (or beside it) belongs here.
#   EXTERNAL   libraries from outside src/ (ssh_protocol, system packages).
#   TEST_USES  further folders that only the folder's tests may include (fixtures built with
#              a higher layer's operations); never shell.
#   TESTS_OPEN_DISPLAY  the tests start a private X server and GTK: their executable takes
#              full malloc stacks, so that the leak suppressions can name the graphics
#              libraries (see cmake/lsan-suppressions.txt).
#
# Adding a folder is one call in src/CMakeLists.txt; a folder of src/ without one fails the
# layer check.
function(marvolt_folder folder)
  cmake_parse_arguments(F "TESTS_OPEN_DISPLAY" "" "USES;EXTERNAL;TEST_USES;TEST_EXTERNAL" ${ARGN})
  set(deps ${F_EXTERNAL})
  foreach(u IN LISTS F_USES)
    list(APPEND deps marvolt_${u})
  endforeach()
  set(test_deps ${F_TEST_EXTERNAL})
  foreach(u IN LISTS F_TEST_USES)
    list(APPEND test_deps marvolt_${u})
  endforeach()
  set(stacks)
  if(F_TESTS_OPEN_DISPLAY)
    set(stacks FULL_MALLOC_STACKS)
  endif()
  marvolt_module(NAME marvolt_${folder} DIR ${CMAKE_CURRENT_SOURCE_DIR}/${folder}
    INCLUDE ${CMAKE_CURRENT_SOURCE_DIR} DEPS ${deps} TEST_DEPS ${test_deps} ${stacks})
  string(JOIN " " uses ${F_USES})
  string(JOIN " " test_uses ${F_TEST_USES})
  set_property(GLOBAL APPEND PROPERTY MARVOLT_LAYER_TABLE "${folder}: ${uses} | ${test_uses}")
endfunction()

# Writes the layer table of every marvolt_folder() call and registers the CTest test that
# checks the includes of src/ (and of the libraries outside it) against it.
function(marvolt_layer_check)
  get_property(rows GLOBAL PROPERTY MARVOLT_LAYER_TABLE)
  list(JOIN rows "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/layers.txt
    "# folder: folders it may include | further folders its tests may include\n${text}\n")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME layer_check
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/check-layers
            --table ${CMAKE_BINARY_DIR}/layers.txt ${PROJECT_SOURCE_DIR})
  add_test(NAME layer_check_self_test
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/check-layers --self-test)
endfunction()
