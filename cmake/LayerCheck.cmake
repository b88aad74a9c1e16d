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
