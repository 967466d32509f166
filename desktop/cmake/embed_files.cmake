# The front end, embedded: a static library holding the generated table of the front end's
# files (each compressed with brotli), its content security policy and its inline-script
# digests. Where node and npm are found, the table is made from the front end's own build
# (npm run build into desktop/dist), which runs as a step of this build and again whenever a
# source of the front end changes; without them, from the shell's small placeholder page.
#
#   velmora_embedded_front_end(<target>)

find_program(VELMORA_NPM npm)
find_program(VELMORA_NODE node)

function(velmora_embedded_front_end target)
  set(frontend "${CMAKE_CURRENT_SOURCE_DIR}/frontend")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded_files_table.cpp")
  if(VELMORA_NPM AND VELMORA_NODE AND EXISTS "${frontend}/package.json")
    set(dist "${CMAKE_CURRENT_SOURCE_DIR}/dist")
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS
      "${frontend}/src/*" "${frontend}/build/*" "${frontend}/public/*" "${frontend}/tests/*")
    list(APPEND inputs "${frontend}/index.html" "${frontend}/package.json" "${frontend}/package-lock.json"
      "${frontend}/vite.config.ts" "${frontend}/tsconfig.json" "${frontend}/tsconfig.node.json")
    add_custom_command(
      OUTPUT "${output}"
      COMMAND "${CMAKE_COMMAND}" "-DNPM=${VELMORA_NPM}" "-DFRONTEND_DIR=${frontend}" "-DDIST_DIR=${dist}"
              "-DEMBED=$<TARGET_FILE:velmora_embed_files>" "-DOUTPUT=${output}"
              -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/build_front_end.cmake"
      DEPENDS velmora_embed_files ${inputs} "${CMAKE_CURRENT_SOURCE_DIR}/cmake/build_front_end.cmake"
      COMMENT "Building the front end (npm run build) and embedding desktop/dist"
      VERBATIM)
    set(VELMORA_FRONT_END_DIST "${dist}" PARENT_SCOPE)
  else()
    message(STATUS "Velmora: node or npm not found; the program embeds the placeholder page")
    set(folder "${CMAKE_CURRENT_SOURCE_DIR}/placeholder")
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${folder}/*")
    add_custom_command(
      OUTPUT "${output}"
      COMMAND velmora_embed_files "${output}" "${folder}"
      DEPENDS velmora_embed_files ${inputs}
      COMMENT "Embedding the placeholder page"
      VERBATIM)
    set(VELMORA_FRONT_END_DIST "" PARENT_SCOPE)
  endif()
  add_library(${target} STATIC "${output}")
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
endfunction()
