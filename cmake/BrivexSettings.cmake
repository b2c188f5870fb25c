# Warnings, sanitizers and the generated build-info header.

add_library(brivex_warnings INTERFACE)
if(MSVC)
  target_compile_options(brivex_warnings INTERFACE /W4 $<$<BOOL:${BRIVEX_WERROR}>:/WX>)
else()
  target_compile_options(brivex_warnings INTERFACE -Wall -Wextra -Wpedantic $<$<BOOL:${BRIVEX_WERROR}>:-Werror>)
  # g++ 12 reports -Wrestrict for std::string concatenation at -O3 where no overlap can
  # happen (a known false positive of that release).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(brivex_warnings INTERFACE -Wno-restrict)
  endif()
endif()

# Rebuilds of the same sources (other build trees, other checkouts) come from the cache.
# Paths inside the checkout are hashed relative to it and the build directory is left out
# of the hash, so a fresh clone elsewhere (CI's, a second worktree) hits the objects an
# earlier one made. The cache holds every tree of the test run (release, sanitizers,
# Windows, fuzz), which outgrows ccache's default 5 GB.
find_program(BRIVEX_CCACHE ccache)
if(BRIVEX_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
                                  CCACHE_MAXSIZE=25G ${BRIVEX_CCACHE})
endif()

if(BRIVEX_SANITIZE)
  add_compile_options(-fsanitize=${BRIVEX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${BRIVEX_SANITIZE})
endif()

if(BRIVEX_BUILD_TIME STREQUAL "")
  # The time of the checked-out commit: configuring the same commit again changes nothing,
  # so nothing is compiled again for it. A new commit configures again (its log entry is a
  # dependency of the configuration). Without git, the time of configuration.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC git -C ${PROJECT_SOURCE_DIR} log -1
                          --format=%cd --date=format-local:%Y-%m-%dT%H:%M:%SZ
                  OUTPUT_VARIABLE BRIVEX_BUILD_TIME_VALUE OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_rc ERROR_QUIET)
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse --path-format=absolute --git-path logs/HEAD
                  OUTPUT_VARIABLE git_head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT git_rc EQUAL 0 OR BRIVEX_BUILD_TIME_VALUE STREQUAL "")
    string(TIMESTAMP BRIVEX_BUILD_TIME_VALUE "%Y-%m-%dT%H:%M:%SZ" UTC)
  elseif(git_head_log AND EXISTS "${git_head_log}")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_head_log}")
  endif()
else()
  set(BRIVEX_BUILD_TIME_VALUE "${BRIVEX_BUILD_TIME}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/src/common/build_info.hpp.in
               ${PROJECT_BINARY_DIR}/generated/common/build_info.hpp @ONLY)
