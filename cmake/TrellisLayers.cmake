# The library's layers and the check that keeps them apart. Each folder of
# the library builds one static library that links only the layers beneath
# it. A static library alone would still let a layer call upward, since only
# libTrellis.so resolves its references; so for every layer, all of its
# objects are linked into a throw-away shared object that must leave nothing
# undefined: a layer that needs a symbol from above or beside it then fails
# to build. (Sanitizer builds with clang allow undefined symbols in shared
# objects, so there the check is the uninstrumented build's.)
function(trellis_check_layer layer)
  add_library(${layer}_layer_check SHARED ${PROJECT_SOURCE_DIR}/cmake/layer_check.cpp)
  target_link_libraries(${layer}_layer_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${layer}>")
  target_link_options(${layer}_layer_check PRIVATE -Wl,--no-undefined)
  set_target_properties(${layer}_layer_check PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layer_checks)
endfunction()
