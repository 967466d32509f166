# velmora_embed_files(<target> <folder>): adds to <target> the generated table of every file
# under <folder>, each compressed with brotli, rebuilt when a file there changes.
function(velmora_embed_files target folder)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${folder}/*")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded_files_table.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND velmora_embed_files "${output}" "${folder}"
    DEPENDS velmora_embed_files ${inputs}
    COMMENT "Embedding the front end from ${folder}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
