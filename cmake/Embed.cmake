# pw_embed_files(TARGET <target> NAMESPACE <ns> FILES <file>...)
# Compiles data files into <target>: for each file a generated source defines
#   std::string_view <ns>::embedded(std::string_view name)   (name = the file's base name)
# returning its bytes, or an empty view for an unknown name. One call per target and namespace.
# The generated source is built by an object library in the calling folder (a custom command's
# output only has a rule in its own folder), so <target> may live in any folder.
function(pw_embed_files)
  cmake_parse_arguments(E "" "TARGET;NAMESPACE" "FILES" ${ARGN})
  string(REPLACE "::" "_" _id "${E_NAMESPACE}")
  set(_out "${CMAKE_BINARY_DIR}/generated/embed_${_id}.cpp")
  set(_script "${CMAKE_SOURCE_DIR}/cmake/EmbedGen.cmake")
  add_custom_command(OUTPUT "${_out}"
    COMMAND ${CMAKE_COMMAND} -DOUT=${_out} -DNS=${E_NAMESPACE} "-DFILES=${E_FILES}" -P ${_script}
    DEPENDS ${E_FILES} ${_script}
    COMMENT "Embedding data files into ${E_NAMESPACE}" VERBATIM)
  add_library(pw_embed_${_id} OBJECT "${_out}")
  target_sources(${E_TARGET} PRIVATE $<TARGET_OBJECTS:pw_embed_${_id}>)
endfunction()
