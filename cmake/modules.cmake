# One static library per module: every .cpp below library/<name>/ belongs to
# it. DEPS names the other modules or packages it uses. The module joins the
# list that the aggregate library and the test folders are made from.
function(kyven_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY KYVEN_MODULES ${name})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/library/${name}/*.cpp")
  if(sources)
    add_library(kyven_${name} STATIC ${sources})
    target_include_directories(kyven_${name} PUBLIC "${PROJECT_SOURCE_DIR}/library")
    target_link_libraries(kyven_${name} PUBLIC ${M_DEPS})
  else()
    add_library(kyven_${name} INTERFACE)
    target_include_directories(kyven_${name} INTERFACE "${PROJECT_SOURCE_DIR}/library")
    target_link_libraries(kyven_${name} INTERFACE ${M_DEPS})
  endif()
endfunction()

# One GoogleTest executable per module's test folder tests/cpp/<name>/, linked
# against that module.
function(kyven_test name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/cpp/${name}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE kyven_${name} GTest::gtest GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/cpp")
  target_compile_definitions(test_${name} PRIVATE
    KYVEN_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 120)
endfunction()
