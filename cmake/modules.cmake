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

# One GoogleTest program per module's test folder tests/cpp/<name>/, linked
# against that module. Its units are compiled once, into the object library
# test_<name>_units, and the tree writes where their objects are into its
# manifest (tests/cpp/test_objects.cmake). A tree configured with
# KYVEN_TEST_OBJECTS set to another tree's manifest compiles no test unit: it
# links its programs from that tree's objects (see kyven_link_test_objects).
function(kyven_test name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/cpp/${name}/*.cpp")
  if(NOT sources)
    return()
  endif()
  if(KYVEN_TEST_OBJECTS)
    kyven_link_test_objects(test_${name} ${name})
  else()
    add_library(test_${name}_units OBJECT ${sources})
    target_link_libraries(test_${name}_units PRIVATE kyven_${name} GTest::gtest)
    target_include_directories(test_${name}_units PRIVATE "${PROJECT_SOURCE_DIR}/tests/cpp")
    # The test programs' own code is optimised for compiling: -Og builds it
    # in a third of the time -O3 takes and runs it nearly as fast (-O0 would
    # build faster still but slows the header templates the tests
    # instantiate, the pool's sort and the engine's, so much that the tests
    # take longer than the build saves). The library keeps the tree's own
    # level.
    target_compile_options(test_${name}_units PRIVATE $<$<CONFIG:Release,Sanitize>:-Og>)
    kyven_precompile(test_${name}_units test_core_units <gtest/gtest.h> ${kyven_common_headers})
    add_executable(test_${name} $<TARGET_OBJECTS:test_${name}_units>)
    kyven_record_test_objects(test_${name}_units)
  endif()
  target_link_libraries(test_${name} PRIVATE kyven_${name} kyven_test_data GTest::gtest
    GTest::gtest_main)
  list(LENGTH sources units)
  kyven_add_test_shards(test_${name} ${units})
endfunction()

# Writes into the tree's manifest where the objects of target are, under the
# name kyven_test_objects_<target>.
function(kyven_record_test_objects target)
  set_property(GLOBAL APPEND_STRING PROPERTY KYVEN_TEST_OBJECT_LINES
    "set(kyven_test_objects_${target} \"$<TARGET_OBJECTS:${target}>\")\n")
endfunction()

# Makes the program target from the objects the manifest lists for
# <target>_units, linked against the module name when one is given: the sanitizer tree's way to run
# the tests the optimised tree compiled against its own instrumented library.
# Every module of that library is loaded whole, ahead of the test objects, so
# that where a test unit and the library both carry a copy of an inline
# function or a template instance, the linker keeps the library's
# instrumented copy and the library runs fully checked; only the test units'
# own code is left uninstrumented.
function(kyven_link_test_objects target name)
  set(objects ${kyven_test_objects_${target}_units})
  # The precompiled header is among the unit's outputs, not an object.
  list(FILTER objects INCLUDE REGEX "\\.o$")
  if(NOT objects)
    message(FATAL_ERROR "${KYVEN_TEST_OBJECTS} lists no objects of ${target}")
  endif()
  add_executable(${target} ${objects})
  if(name)
    kyven_module_closure(modules ${name})
    set(archives "")
    foreach(module IN LISTS modules)
      get_target_property(type kyven_${module} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        list(APPEND archives "$<TARGET_FILE:kyven_${module}>")
      endif()
    endforeach()
    if(archives)
      target_link_options(${target} PRIVATE "LINKER:--whole-archive" ${archives}
        "LINKER:--no-whole-archive")
    endif()
  endif()
endfunction()

# The module name and every module its DEPS name, directly or through others.
function(kyven_module_closure out name)
  set(closure "")
  set(pending ${name})
  while(pending)
    list(POP_FRONT pending module)
    if(module IN_LIST closure)
      continue()
    endif()
    list(APPEND closure ${module})
    get_property(deps GLOBAL PROPERTY KYVEN_MODULE_DEPS_${module})
    foreach(dep IN LISTS deps)
      if(dep MATCHES "^kyven_(.*)$")
        list(APPEND pending ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endwhile()
  set(${out} ${closure} PARENT_SCOPE)
endfunction()

# Runs a test program as shards of its cases (GoogleTest's own sharding), one
# CTest test each: a process per shard rather than per case, so that the
# start of a process (and under the sanitizers its runtime's) and each
# suite's shared setup are paid a few times per program instead of once per
# case, while the shards still spread over every core. A program gets one
# shard per test unit. Only failures are printed.
function(kyven_add_test_shards target shards)
  math(EXPR last "${shards} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${target}/${shard} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${target}/${shard} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
  endforeach()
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
