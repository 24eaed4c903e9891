# pw_embed_files(TARGET <target> NAMESPACE <ns> FILES <file>...)
# Compiles data files into <target>: for each file a generated source defines
#   std::string_view <ns>::embedded(std::string_view name)   (name = the file's base name)
# returning its bytes, or an empty view for an unknown name. One call per target and namespace.
function(pw_embed_files)
  cmake_parse_arguments(E "" "TARGET;NAMESPACE" "FILES" ${ARGN})
  string(REPLACE "::" "_" _id "${E_NAMESPACE}")
  set(_out "${CMAKE_BINARY_DIR}/generated/embed_${_id}.cpp")
  set(_script "${CMAKE_SOURCE_DIR}/cmake/EmbedGen.cmake")
  add_custom_command(OUTPUT "${_out}"
    COMMAND ${CMAKE_COMMAND} -DOUT=${_out} -DNS=${E_NAMESPACE} "-DFILES=${E_FILES}" -P ${_script}
    DEPENDS ${E_FILES} ${_script}
    COMMENT "Embedding data files into ${E_NAMESPACE}" VERBATIM)
  target_sources(${E_TARGET} PRIVATE "${_out}")
  # The rule above only attaches to targets of the calling directory; when the target lives in
  # another one, a target here makes sure the file is generated before the target builds.
  add_custom_target(pw_embed_${_id} DEPENDS "${_out}")
  add_dependencies(${E_TARGET} pw_embed_${_id})
endfunction()
