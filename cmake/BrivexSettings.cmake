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
find_program(BRIVEX_CCACHE ccache)
if(BRIVEX_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${BRIVEX_CCACHE})
endif()

if(BRIVEX_SANITIZE)
  add_compile_options(-fsanitize=${BRIVEX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${BRIVEX_SANITIZE})
endif()

if(BRIVEX_BUILD_TIME STREQUAL "")
  string(TIMESTAMP BRIVEX_BUILD_TIME_VALUE "%Y-%m-%dT%H:%M:%SZ" UTC)
else()
  set(BRIVEX_BUILD_TIME_VALUE "${BRIVEX_BUILD_TIME}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/src/common/build_info.hpp.in
               ${PROJECT_BINARY_DIR}/generated/common/build_info.hpp @ONLY)
