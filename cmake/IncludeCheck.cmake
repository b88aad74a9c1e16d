# tarnwell_add_include_check(<library> DIRECTORY <dir> [RECURSE] ALLOW <folder>...): the library's sources and
# headers may include, of this repository, only headers of the folders named (each a path such as
# TarnwellCore/Model), and no Qt header unless Qt is allowed by name. A lower layer that includes a higher one
# compiles (its inline constants and types need no link), so the link check alone misses it; this check runs
# before the library is built and fails the build, naming the file and the include.

set(TARNWELL_INCLUDE_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/RunIncludeCheck.cmake)

function(tarnwell_add_include_check library)
  cmake_parse_arguments(PARSE_ARGV 1 arg "RECURSE" "DIRECTORY" "ALLOW")
  if(arg_RECURSE)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${arg_DIRECTORY}/*.cpp ${arg_DIRECTORY}/*.h)
  else()
    file(GLOB files CONFIGURE_DEPENDS ${arg_DIRECTORY}/*.cpp ${arg_DIRECTORY}/*.h)
  endif()
  set(stamp ${PROJECT_BINARY_DIR}/layer-checks/${library}.includes)
  set(list_file ${PROJECT_BINARY_DIR}/layer-checks/${library}.files)
  string(REPLACE ";" "\n" file_lines "${files}")
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${file_lines}\n")
  string(REPLACE ";" "," allowed "${arg_ALLOW}")
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=${library} -DFILES=${list_file} -DALLOW=${allowed}
            -DSOURCE_ROOT=${PROJECT_SOURCE_DIR} -DSTAMP=${stamp} -P ${TARNWELL_INCLUDE_CHECK_SCRIPT}
    DEPENDS ${files} ${list_file} ${TARNWELL_INCLUDE_CHECK_SCRIPT}
    COMMENT "Checking what ${library} includes"
    VERBATIM)
  add_custom_target(${library}_include_check DEPENDS ${stamp})
  add_dependencies(${library} ${library}_include_check)
endfunction()
