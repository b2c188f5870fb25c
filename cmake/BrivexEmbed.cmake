# brivex_embed_web(TARGET target)
#
# Compiles the management UI into `target` as a read-only file tree whose top
# directory is `dist`. The tree comes from web/dist when that build output exists
# (it holds an index.html), otherwise from the tracked placeholder in
# web/placeholder. Each file is embedded with a strong validator (a SHA-256 prefix)
# and, for text-like files, a gzip variant made at build time when `gzip` is found
# and the result is smaller.
function(brivex_embed_web)
  cmake_parse_arguments(ARG "" "TARGET" "" ${ARGN})
  set(dist_dir ${PROJECT_SOURCE_DIR}/web/dist)
  set(placeholder_dir ${PROJECT_SOURCE_DIR}/web/placeholder)
  # Globbed with CONFIGURE_DEPENDS so a UI build appearing (or changing its file
  # set) re-runs the configuration and switches the source.
  file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${dist_dir}/*)
  if(EXISTS ${dist_dir}/index.html)
    set(root ${dist_dir})
    set(files ${dist_files})
  else()
    set(root ${placeholder_dir})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${placeholder_dir}/*)
  endif()
  find_program(BRIVEX_GZIP gzip)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_web_fs.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DOUT=${out} -DGZIP=${BRIVEX_GZIP}
            -P ${PROJECT_SOURCE_DIR}/cmake/BrivexEmbedFiles.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/BrivexEmbedFiles.cmake
    COMMENT "Embedding the management UI from ${root}"
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE ${out})
endfunction()
