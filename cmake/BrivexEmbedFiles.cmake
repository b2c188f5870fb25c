# Script mode (cmake -P): writes OUT, a C++ source that defines
# brivex::agent::embeddedWebFS() over every file below ROOT, each under "dist/".
# GZIP, when set, is the gzip program used for the compressed variants.
cmake_minimum_required(VERSION 3.25)

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${ROOT} ${ROOT}/*)
list(SORT files)

# Extensions worth compressing; fonts like woff/woff2 and images are already packed.
set(compressible html htm js mjs css svg json map txt xml ttf eot otf ico wasm)

function(hex_array var path)
  file(READ ${path} hex HEX)
  if(hex STREQUAL "")
    set(${var} "0" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex ${hex})
  # Keep lines short enough for editors and diff tools.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" hex ${hex})
  set(${var} "${hex}" PARENT_SCOPE)
endfunction()

set(body "")
set(table "")
set(index 0)
foreach(rel IN LISTS files)
  set(path ${ROOT}/${rel})
  file(SIZE ${path} size)
  file(SHA256 ${path} sha)
  string(SUBSTRING ${sha} 0 20 tag)
  hex_array(data ${path})
  string(APPEND body "const unsigned char file${index}[] = {\n${data}};\n")

  set(gz_ref "{}")
  get_filename_component(ext ${rel} LAST_EXT)
  string(TOLOWER "${ext}" ext)
  string(REGEX REPLACE "^\\." "" ext "${ext}")
  if(GZIP AND size GREATER 256 AND ext IN_LIST compressible)
    set(gz_path ${OUT}.${index}.gz)
    execute_process(COMMAND ${GZIP} -9 -n -c ${path} OUTPUT_FILE ${gz_path} RESULT_VARIABLE rc)
    if(rc EQUAL 0)
      file(SIZE ${gz_path} gz_size)
      # Only worth sending when it saves at least a tenth.
      math(EXPR limit "${size} * 9 / 10")
      if(gz_size LESS limit)
        hex_array(gz_data ${gz_path})
        string(APPEND body "const unsigned char file${index}gz[] = {\n${gz_data}};\n")
        set(gz_ref "{reinterpret_cast<const char*>(file${index}gz), ${gz_size}}")
      endif()
    endif()
    file(REMOVE ${gz_path})
  endif()

  string(REPLACE "\\" "\\\\" rel_escaped "${rel}")
  string(REPLACE "\"" "\\\"" rel_escaped "${rel_escaped}")
  string(APPEND table "    {\"dist/${rel_escaped}\", {reinterpret_cast<const char*>(file${index}), ${size}}, ${gz_ref}, \"${tag}\"},\n")
  math(EXPR index "${index} + 1")
endforeach()

if(index EQUAL 0)
  set(table_decl "  static const FileTree tree;\n  return tree;\n")
else()
  set(table_decl "  static const FileTree tree(std::vector<EmbeddedFile>{\n${table}  });\n  return tree;\n")
endif()

set(content "// Generated at build time from ${ROOT}; do not edit.
#include <vector>

#include \"agent/web_ui.hpp\"

namespace brivex::agent {
using http::EmbeddedFile;
using http::FileTree;
namespace {
${body}}  // namespace

const FileTree& embeddedWebFS() {
${table_decl}}

}  // namespace brivex::agent
")

file(WRITE ${OUT} "${content}")
