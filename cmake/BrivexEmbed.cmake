# brivex_embed_web(TARGET target)
#
# Compiles the management UI into `target` as a read-only file tree whose top
# directory is `dist`. The normal build runs the Vite build of web/ into this build
# tree (again whenever a web source or the package lock changes); when that cannot
# build, the tracked placeholder in web/placeholder is embedded instead and the build
# says so loudly. Each file is embedded with a strong validator (a SHA-256 prefix)
# and, for text-like files, a gzip variant made at build time when `gzip` is found
# and the result is smaller.
function(brivex_embed_web)
  cmake_parse_arguments(ARG "" "TARGET" "" ${ARGN})
  set(web_dir ${PROJECT_SOURCE_DIR}/web)
  set(dist_dir ${CMAKE_CURRENT_BINARY_DIR}/web-dist)
  set(placeholder_dir ${web_dir}/placeholder)
  # Globbed with CONFIGURE_DEPENDS so added or removed UI sources re-run the configuration.
  file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS ${web_dir}/src/* ${web_dir}/public/*)
  file(GLOB_RECURSE placeholder_files CONFIGURE_DEPENDS ${placeholder_dir}/*)
  set(web_inputs ${web_sources} ${web_dir}/index.html ${web_dir}/vite.config.js ${web_dir}/package.json
                 ${web_dir}/package-lock.json)
  # A fresh `npm ci` (npm rewrites this file) builds the UI again, e.g. after a build
  # that had to embed the placeholder.
  if(EXISTS ${web_dir}/node_modules/.package-lock.json)
    list(APPEND web_inputs ${web_dir}/node_modules/.package-lock.json)
  endif()
  find_program(BRIVEX_NPM npm)
  if(NOT BRIVEX_NPM OR NOT EXISTS ${web_dir}/node_modules)
    message(WARNING "The management UI cannot be built (npm or web/node_modules missing; run scripts/setup.sh): "
                    "the agent will embed the placeholder page.")
  endif()
  find_program(BRIVEX_GZIP gzip)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_web_fs.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${web_dir} -DOUT_DIR=${dist_dir} -DNPM=${BRIVEX_NPM}
            -P ${PROJECT_SOURCE_DIR}/cmake/BrivexWebBuild.cmake
    COMMAND ${CMAKE_COMMAND} -DDIST=${dist_dir} -DPLACEHOLDER=${placeholder_dir} -DOUT=${out} -DGZIP=${BRIVEX_GZIP}
            -P ${PROJECT_SOURCE_DIR}/cmake/BrivexEmbedFiles.cmake
    DEPENDS ${web_inputs} ${placeholder_files} ${PROJECT_SOURCE_DIR}/cmake/BrivexEmbedFiles.cmake
            ${PROJECT_SOURCE_DIR}/cmake/BrivexWebBuild.cmake
    COMMENT "Building and embedding the management UI"
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE ${out})
endfunction()
