# Writes the source commit into a small C++ file, touching it only when the commit changed.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -P write_commit.cmake
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR NOT commit MATCHES "^[0-9a-f]+$")
  set(commit "0000000000000000000000000000000000000000")
endif()
set(text "#include \"app/build_info.hpp\"\n\nnamespace velmora::app {\n\nstd::string_view app_commit() { return \"${commit}\"; }\n\n}  // namespace velmora::app\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
