# filmlook_embed_text(OUT_VAR INPUT SYMBOL NAMESPACE HEADER): generates a C++
# source in the current binary folder that defines the bytes of INPUT as
# `extern const char SYMBOL[]` (NUL-terminated) and SYMBOL_SIZE, in
# NAMESPACE, including HEADER; its path goes into OUT_VAR, to be added to a
# target's sources.
function(filmlook_embed_text out_var input symbol namespace header)
  get_filename_component(name "${input}" NAME)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}.embed.cc)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND}
            -DINPUT=${input}
            -DOUTPUT=${output}
            -DSYMBOL=${symbol}
            -DNAMESPACE=${namespace}
            -DHEADER=${header}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    COMMENT "Embedding ${name}"
    VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
