# The headers nearly every unit includes, parsed once per build instead of
# once per unit: the library's units share one precompiled header, the test
# programs another (with GoogleTest). Targets that reuse a precompiled header
# must be compiled with the same flags as the one that made it, which every
# module and every test program is: a definition only one unit needs goes on a
# small unit of its own (as tests/cpp/support/data.cpp), never on a module or
# a test program.
set(kyven_common_headers
  <algorithm> <array> <cmath> <cstdint> <expected> <functional> <limits> <map>
  <memory> <optional> <span> <string> <string_view> <utility> <vector>
  <fmt/format.h>)

# One static library per module: every .cpp below library/<name>/ belongs to
# it. DEPS names the other modules or packages it uses. The module joins the
# list that the aggregate library, the test folders and the layering test
# are made from.
function(kyven_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY KYVEN_MODULES ${name})
  set_property(GLOBAL PROPERTY KYVEN_MODULE_DEPS_${name} ${M_DEPS})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/library/${name}/*.cpp")
  if(sources)
    add_library(kyven_${name} STATIC ${sources})
    target_include_directories(kyven_${name} PUBLIC "${PROJECT_SOURCE_DIR}/library")
    target_link_libraries(kyven_${name} PUBLIC ${M_DEPS})
    kyven_precompile(kyven_${name} kyven_core ${kyven_common_headers})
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
  target_link_libraries(test_${name} PRIVATE kyven_${name} kyven_test_data GTest::gtest
    GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/cpp")
  # The test programs' own code is optimised for compiling: -Og builds it in
  # a third of the time -O3 takes (under the sanitizers 60 % of -O1's) and
  # runs it nearly as fast (-O0 would build faster still but slows the header
  # templates the tests instantiate, the pool's sort and the engine's, so much
  # that the tests take longer than the build saves). The library keeps the
  # tree's own level.
  target_compile_options(test_${name} PRIVATE $<$<CONFIG:Release,Sanitize>:-Og>)
  kyven_precompile(test_${name} test_core <gtest/gtest.h> ${kyven_common_headers})
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 120)
endfunction()

# Gives target the precompiled header of owner: owner makes it from the
# headers listed, every other target reuses it.
function(kyven_precompile target owner)
  if(NOT KYVEN_PRECOMPILED_HEADERS)
    return()
  endif()
  if(target STREQUAL owner)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  else()
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
endfunction()
