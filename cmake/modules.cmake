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
# given libraries; it is skipped while any of them is missing.
function(vell_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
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
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()
