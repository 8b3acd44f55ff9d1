# zorvan_embed(<out-var> <symbol> <file>): compiles <file>'s bytes into the
# program as zorvan::resources::<symbol>(), re-made whenever the file changes.
function(zorvan_embed out_var symbol input)
  set(output "${CMAKE_BINARY_DIR}/generated/resource_${symbol}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P "${CMAKE_SOURCE_DIR}/cmake/embed.cmake"
    DEPENDS "${input}" "${CMAKE_SOURCE_DIR}/cmake/embed.cmake"
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  set(${out_var} ${${out_var}} "${output}" PARENT_SCOPE)
endfunction()
