# embed_assets(<target> NAMESPACE <ns> FILES <file>...): each file becomes
#   extern const unsigned char <stem>[]; (NUL appended) and extern const std::size_t <stem>_size;
# in namespace <ns>, where <stem> is the file name without its extension.
function(embed_assets target)
    cmake_parse_arguments(ARG "" "NAMESPACE" "FILES" ${ARGN})
    foreach(file IN LISTS ARG_FILES)
        get_filename_component(stem "${file}" NAME_WE)
        get_filename_component(absolute "${file}" ABSOLUTE)
        set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}.cpp")
        add_custom_command(
            OUTPUT "${output}"
            COMMAND ${CMAKE_COMMAND} -DINPUT=${absolute} -DOUTPUT=${output} -DSYMBOL=${stem}
                    -DNAMESPACE=${ARG_NAMESPACE} -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
            DEPENDS "${absolute}" "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
            COMMENT "Embedding ${file}"
            VERBATIM)
        target_sources(${target} PRIVATE "${output}")
    endforeach()
endfunction()
