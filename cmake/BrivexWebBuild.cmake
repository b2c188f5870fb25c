# Script mode (cmake -P): builds the management UI with Vite into OUT_DIR.
# WEB_DIR is the web/ source folder, NPM the npm program (may be empty).
# When the UI cannot be built, OUT_DIR is left without an index.html and the embed
# step falls back to the placeholder page; this script then says so loudly.
cmake_minimum_required(VERSION 3.25)

function(fallback reason)
  file(REMOVE_RECURSE ${OUT_DIR})
  message(WARNING
    "\n*************************************************************************\n"
    " The management UI was NOT built: ${reason}\n"
    " The agent will serve the placeholder page instead of the real UI.\n"
    " Run scripts/setup.sh (installs Node packages with npm ci) and build again.\n"
    "*************************************************************************\n")
endfunction()

if(NOT NPM)
  fallback("npm was not found")
  return()
endif()
if(NOT EXISTS ${WEB_DIR}/node_modules/.bin/vite)
  fallback("${WEB_DIR}/node_modules is missing (npm ci was not run)")
  return()
endif()
execute_process(
  COMMAND ${NPM} run --silent build -- --outDir ${OUT_DIR} --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${WEB_DIR}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS ${OUT_DIR}/index.html)
  fallback("the Vite build failed (exit status ${rc})")
endif()
