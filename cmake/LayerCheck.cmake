# tarnwell_add_layer_check(<library>): a program that links every object of a static library, whole, with
# nothing but what the library itself names. A call into a library it does not link (a lower layer calling
# up) is an undefined reference here, even where the programs that use the layer would have pulled the
# callee in from elsewhere. The programs are built with everything else and never run.

file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/layer-checks/LayerCheckMain.cpp
     CONTENT "int main() { return 0; }\n")

function(tarnwell_add_layer_check library)
  set(check ${library}_layer_check)
  add_executable(${check} ${PROJECT_BINARY_DIR}/layer-checks/LayerCheckMain.cpp)
  target_link_libraries(${check} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
  set_target_properties(${check} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/layer-checks)
endfunction()

# tarnwell_linked_targets(<target> <result>): every target that <target> links, directly or through the
# libraries it links (private dependencies of static libraries included), <target> first.
function(tarnwell_linked_targets target result)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(NOT TARGET ${item} OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(imported ${item} IMPORTED)
    if(NOT imported)
      get_target_property(direct ${item} LINK_LIBRARIES)
      if(direct)
        list(APPEND queue ${direct})
      endif()
    endif()
    get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND queue ${interface})
    endif()
  endwhile()
  set(${result} ${seen} PARENT_SCOPE)
endfunction()

# tarnwell_linked_core_layers(<target> <result>): the core layers that <target> links, directly or not,
# higher layers first (the order a static link needs).
function(tarnwell_linked_core_layers target result)
  tarnwell_linked_targets(${target} linked)
  get_property(layers GLOBAL PROPERTY TARNWELL_CORE_LAYERS)
  list(REVERSE layers)
  set(found "")
  foreach(layer ${layers})
    if(layer IN_LIST linked)
      list(APPEND found ${layer})
    endif()
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# tarnwell_allow_core_layers(<target> ALLOW <layer>...): <target> may link, directly or through the libraries
# it links, only the core layers named (TarnwellCore<layer>). Checked once every target of the build is
# defined, so a link added anywhere later is seen too; the build does not configure while one is there.
function(tarnwell_allow_core_layers target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ALLOW")
  list(TRANSFORM arg_ALLOW PREPEND TarnwellCore)
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL
                            tarnwell_check_core_layers [[${target}]] [[${arg_ALLOW}]])")
endfunction()

function(tarnwell_check_core_layers target allowed)
  tarnwell_linked_core_layers(${target} layers)
  set(refused "")
  foreach(layer ${layers})
    if(NOT layer IN_LIST allowed)
      list(APPEND refused ${layer})
    endif()
  endforeach()
  if(refused)
    string(REPLACE ";" ", " refused "${refused}")
    string(REPLACE ";" ", " allowed "${allowed}")
    message(FATAL_ERROR "${target} links core layers it may not use: ${refused}. Allowed: ${allowed}.")
  endif()
endfunction()
