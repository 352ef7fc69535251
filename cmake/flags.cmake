# Several formats depend on bit-exact float sums, so no fused multiply-add may
# ever be formed behind our back.
add_compile_options(-ffp-contract=off -Wall -Wextra)
if(KYVEN_WERROR)
  add_compile_options(-Werror)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  # popcnt is used in the adjacency rows and the newline counters.
  add_compile_options(-march=x86-64-v2)
endif()
# The build type of the sanitizer tree: optimised enough for the tests to run
# quickly under the checks, without the debug information that would double
# its compile time (rebuild with -g to read a report's lines).
if(NOT CMAKE_CXX_FLAGS_SANITIZE)
  set(CMAKE_CXX_FLAGS_SANITIZE "-O1 -DNDEBUG" CACHE STRING "Flags of the Sanitize build type" FORCE)
endif()
if(KYVEN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KYVEN_UNITY_BUILD)
  # Every target's sources compile in batches: the heavy common headers are
  # parsed once per batch instead of once per file.
  set(CMAKE_UNITY_BUILD ON)
endif()
if(KYVEN_COMPILER_CACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(KYVEN_CCACHE ccache)
  if(KYVEN_CCACHE)
    # Paths below the checkout are hashed relative to it; the dependency
    # files the build writes anyway stand in for a second preprocessor run
    # (depend mode); the precompiled headers need the sloppiness settings.
    # Unity units name their sources by absolute path, so the cache serves
    # rebuilds in one checkout, not a fresh clone elsewhere.
    set(CMAKE_CXX_COMPILER_LAUNCHER env "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_DEPEND=1
        "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
        "${KYVEN_CCACHE}")
  endif()
endif()
