# Each capability folder is one static library named vell_<name>, built from
# the .cpp files found there (not recursing into sub-folders, which are
# libraries of their own). A folder without sources yet is skipped, and
# libraries that link it simply do without, so the tree builds at every stage.

pkg_check_modules(GUMBO IMPORTED_TARGET gumbo)
find_package(ZXing QUIET)
find_package(PNG QUIET)
find_library(CCTZ_LIB cctz)
if(CCTZ_LIB)
  add_library(cctz UNKNOWN IMPORTED)
  set_target_properties(cctz PROPERTIES IMPORTED_LOCATION ${CCTZ_LIB})
endif()

function(vell_module name dir)
  cmake_parse_arguments(M "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(libs "")
  foreach(lib ${M_LIBS})
    if(NOT lib MATCHES "^vell_" OR TARGET ${lib})
      list(APPEND libs ${lib})
    endif()
  endforeach()
  add_library(vell_${name} STATIC ${srcs})
  target_include_directories(vell_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(vell_${name} PUBLIC ${libs})
endfunction()

# tests/<name>/*.cpp become one GoogleTest binary test_<name> linked to the
# given libraries; it is skipped while any of them is missing. ctest runs it as
# SHARDS processes (GoogleTest's sharding; default 1), not one per case: a
# process per case paid the sanitizer's start-up and a fresh browser pool for
# every case. Cases that need a process of their own start one themselves.
function(vell_test name)
  cmake_parse_arguments(T "" "SHARDS" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  foreach(lib ${T_LIBS})
    if(lib MATCHES "^vell_" AND NOT TARGET ${lib})
      return()
    endif()
  endforeach()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(test_${name} PRIVATE
    VELL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VELL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(i RANGE ${last})
    set(test test_${name})
    if(T_SHARDS GREATER 1)
      set(test test_${name}/${i})
    endif()
    add_test(NAME ${test} COMMAND test_${name} --gtest_brief=1)
    set_tests_properties(${test} PROPERTIES ENVIRONMENT
      "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${i};ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
  endforeach()
endfunction()
