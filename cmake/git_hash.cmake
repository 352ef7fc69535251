# The revision is 12 lowercase hexadecimal digits in every build: taken from
# KYVEN_GIT_HASH when given, else from git, else all zeros.
set(KYVEN_GIT_HASH "$ENV{KYVEN_GIT_HASH}")
if(NOT KYVEN_GIT_HASH)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE kyven_head
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET
      RESULT_VARIABLE kyven_git_status)
    if(kyven_git_status EQUAL 0)
      string(SUBSTRING "${kyven_head}" 0 12 KYVEN_GIT_HASH)
    endif()
  endif()
endif()
string(TOLOWER "${KYVEN_GIT_HASH}" KYVEN_GIT_HASH)
if(NOT KYVEN_GIT_HASH MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
  set(KYVEN_GIT_HASH "000000000000")
endif()
set(KYVEN_VERSION "${PROJECT_VERSION}")
message(STATUS "kyven_tda ${KYVEN_VERSION} (${KYVEN_GIT_HASH})")
