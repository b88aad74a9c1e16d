# The tarnwell-mcp program (main.cpp) and its Unicode module, from the files at the top of this
# folder; CMakeLists.txt builds the helper's library from the folders below and includes this file.
add_executable(tarnwell-mcp main.cpp LazyUnicode.cpp)
target_link_libraries(tarnwell-mcp PRIVATE TarnwellMCPLib ${CMAKE_DL_LIBS})
tarnwell_allow_core_layers(tarnwell-mcp ALLOW ${TARNWELL_HELPER_CORE_LAYERS})

# The helper's Unicode module, loaded beside the executable the first time a text needs ICU (see
# TarnwellMCP/Runtime/UnicodeModule.h). It exports its table and nothing else.
add_library(tarnwell-mcp-unicode MODULE UnicodeModuleEntry.cpp
            ${PROJECT_SOURCE_DIR}/TarnwellCore/Support/TextUnicode.cpp
            ${PROJECT_SOURCE_DIR}/TarnwellCore/JSON/ISO8601.cpp
            ${PROJECT_SOURCE_DIR}/TarnwellCore/Support/URLSyntax.cpp)
target_include_directories(tarnwell-mcp-unicode PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnwell-mcp-unicode PRIVATE ICU::uc ICU::i18n PkgConfig::URIPARSER)
# Every symbol it needs must resolve at link time, except in sanitizer builds: clang leaves the sanitizer's
# runtime out of shared objects, for the executable that loads them to provide.
if(NOT TARNWELL_SANITIZE AND NOT TARNWELL_TSAN AND NOT TARNWELL_FUZZ)
  target_link_options(tarnwell-mcp-unicode PRIVATE -Wl,-z,defs)
endif()
set_target_properties(tarnwell-mcp-unicode PROPERTIES
  PREFIX "" OUTPUT_NAME tarnwell-mcp-unicode
  LIBRARY_OUTPUT_DIRECTORY ${TARNWELL_BUNDLE_EXECUTABLE_DIR}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# Whatever starts the helper finds its module built.
add_dependencies(tarnwell-mcp tarnwell-mcp-unicode)
add_dependencies(tarnwell-bundle tarnwell-mcp-unicode)

# The objects of the static libm that hold fegetround and fesetround, unpacked into the build folder;
# empty when there is no static libm. libm.a may be a linker script naming the real archive.
function(tarnwell_static_libm_rounding_objects result)
  set(${result} "" PARENT_SCOPE)
  find_library(TARNWELL_LIBM_STATIC NAMES libm.a)
  if(NOT TARNWELL_LIBM_STATIC)
    return()
  endif()
  set(archives ${TARNWELL_LIBM_STATIC})
  file(READ ${TARNWELL_LIBM_STATIC} head LIMIT 512)
  if(head MATCHES "GROUP *\\(([^)]*)\\)")
    string(REGEX MATCHALL "[^ \t\n]+\\.a" archives "${CMAKE_MATCH_1}")
  endif()
  set(members fegetround.o fesetround.o)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/libm-rounding)
  file(MAKE_DIRECTORY ${folder})
  foreach(archive ${archives})
    execute_process(COMMAND ${CMAKE_AR} x ${archive} ${members} WORKING_DIRECTORY ${folder}
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(status EQUAL 0)
      list(TRANSFORM members PREPEND ${folder}/)
      set(${result} ${members} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# The helper starts once per agent session and should answer at once, so the release helper asks the
# dynamic loader for as little as it can. Sanitizer builds keep the shared libraries, which their runtimes
# expect.
if(NOT TARNWELL_SANITIZE AND NOT TARNWELL_TSAN)
  # ICU's UTF-8 helpers that the remaining text code calls come from the static library, so the linker
  # leaves out the shared ICU that the core names (ICU's tables are in the Unicode module).
  # The core layers the helper's library links are named one by one, so that the static ICU follows them.
  find_library(TARNWELL_ICU_UC_STATIC NAMES libicuuc.a)
  if(TARNWELL_ICU_UC_STATIC)
    tarnwell_linked_core_layers(TarnwellMCPLib core_layers)
    target_link_libraries(tarnwell-mcp PRIVATE ${core_layers} ${TARNWELL_ICU_UC_STATIC})
  endif()
  # fmt's compiled part comes from its own header (FormatLibrary.cpp), and libstdc++ and libgcc are linked
  # in, so libfmt.so, libstdc++.so and libgcc_s.so are not loaded either. uriparser is in the Unicode
  # module (LazyUnicode.cpp), and the two functions of libm that libstdc++'s number conversions name
  # (fegetround, fesetround: leaf functions of a few instructions) are linked from the static libm's own
  # objects for them, so in an optimised build libc is the one library the loader maps.
  # Only those two objects: the rest of the static libm is not for a dynamically linked program. Its
  # ceil and trunc, for one, are ifuncs that need the static libc's _dl_x86_cpu_features, and a build
  # that calls them instead of expanding them inline (Debug, MinSizeRel) would not link; such a build
  # takes them from libm.so.
  # The helper stays position-independent: it reads what agents and the socket send it, and its image
  # keeps a randomised address although relocating it costs a little at start. Its relative relocations
  # are packed (DT_RELR, glibc 2.36), which the loader applies from a few hundred bytes instead of 80 KB.
  target_sources(tarnwell-mcp PRIVATE FormatLibrary.cpp)
  # Sections that nothing reaches are left out (most of them libstdc++'s), so fewer pages of the image are
  # mapped and fewer of its pointers relocated, each page a fault at start.
  target_link_options(tarnwell-mcp PRIVATE -Wl,--as-needed -Wl,--gc-sections -static-libstdc++
                      -static-libgcc)
  tarnwell_static_libm_rounding_objects(rounding_objects)
  if(rounding_objects)
    target_sources(tarnwell-mcp PRIVATE ${rounding_objects})
  endif()
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" TARNWELL_LINKER_PACKS_RELATIVE_RELOCS)
  if(TARNWELL_LINKER_PACKS_RELATIVE_RELOCS)
    target_link_options(tarnwell-mcp PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
endif()

tarnwell_add_bundle_executable(tarnwell-mcp)
