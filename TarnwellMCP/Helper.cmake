# The tarnwell-mcp program (main.cpp) and its Unicode module, from the files at the top of this
# folder; CMakeLists.txt builds the helper's library from the folders below and includes this file.
add_executable(tarnwell-mcp main.cpp LazyUnicode.cpp)
target_link_libraries(tarnwell-mcp PRIVATE TarnwellMCPLib ${CMAKE_DL_LIBS})

# The helper's Unicode module, loaded beside the executable the first time a text needs ICU (see
# TarnwellMCP/Runtime/UnicodeModule.h). It exports its table and nothing else.
add_library(tarnwell-mcp-unicode MODULE UnicodeModuleEntry.cpp
            ${PROJECT_SOURCE_DIR}/TarnwellCore/Support/TextUnicode.cpp
            ${PROJECT_SOURCE_DIR}/TarnwellCore/JSON/ISO8601.cpp
            ${PROJECT_SOURCE_DIR}/TarnwellCore/Support/URLSyntax.cpp)
target_include_directories(tarnwell-mcp-unicode PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnwell-mcp-unicode PRIVATE ICU::uc ICU::i18n PkgConfig::URIPARSER)
target_link_options(tarnwell-mcp-unicode PRIVATE -Wl,-z,defs)
set_target_properties(tarnwell-mcp-unicode PROPERTIES
  PREFIX "" OUTPUT_NAME tarnwell-mcp-unicode
  LIBRARY_OUTPUT_DIRECTORY ${TARNWELL_BUNDLE_EXECUTABLE_DIR}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# Whatever starts the helper finds its module built.
add_dependencies(tarnwell-mcp tarnwell-mcp-unicode)
add_dependencies(tarnwell-bundle tarnwell-mcp-unicode)

# The helper starts once per agent session and should answer at once, so the release helper asks the
# dynamic loader for as little as it can. Sanitizer builds keep the shared libraries, which their runtimes
# expect.
if(NOT TARNWELL_SANITIZE AND NOT TARNWELL_TSAN)
  # ICU's UTF-8 helpers that the remaining text code calls come from the static library, so the linker
  # leaves out the shared ICU that the core names (ICU's tables are in the Unicode module).
  # The core's libraries are named one by one: as the items of an interface library they would follow it.
  find_library(TARNWELL_ICU_UC_STATIC NAMES libicuuc.a)
  if(TARNWELL_ICU_UC_STATIC)
    get_property(core_layers GLOBAL PROPERTY TARNWELL_CORE_LAYERS)
    list(REVERSE core_layers)
    target_link_libraries(tarnwell-mcp PRIVATE ${core_layers} ${TARNWELL_ICU_UC_STATIC})
  endif()
  # fmt's compiled part comes from its own header (FormatLibrary.cpp), and libstdc++ and libgcc are linked
  # in, so libfmt.so, libstdc++.so and libgcc_s.so are not loaded either. uriparser is in the Unicode
  # module (LazyUnicode.cpp), and the two functions of libm that libstdc++'s number conversions name
  # (fegetround, fesetround: leaf functions of a few instructions) come from the static libm, so libc is
  # the one library the loader maps. The static libm follows an explicit static libstdc++, whose objects
  # name it; the compiler's own -lstdc++ -lm come after every library and would leave them to libm.so.
  # The helper stays position-independent: it reads what agents and the socket send it, and its image
  # keeps a randomised address although relocating it costs a little at start. Its relative relocations
  # are packed (DT_RELR, glibc 2.36), which the loader applies from a few hundred bytes instead of 80 KB.
  target_sources(tarnwell-mcp PRIVATE FormatLibrary.cpp)
  # Sections that nothing reaches are left out (most of them libstdc++'s), so fewer pages of the image are
  # mapped and fewer of its pointers relocated, each page a fault at start.
  target_link_options(tarnwell-mcp PRIVATE -Wl,--as-needed -Wl,--gc-sections -static-libstdc++
                      -static-libgcc)
  # (By its path: the compiler driver moves a -lm of ours to its own place.)
  find_library(TARNWELL_LIBM_STATIC NAMES libm.a)
  if(TARNWELL_LIBM_STATIC)
    target_link_libraries(tarnwell-mcp PRIVATE "-Wl,--push-state,-Bstatic" stdc++ ${TARNWELL_LIBM_STATIC}
                          "-Wl,--pop-state")
  endif()
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" TARNWELL_LINKER_PACKS_RELATIVE_RELOCS)
  if(TARNWELL_LINKER_PACKS_RELATIVE_RELOCS)
    target_link_options(tarnwell-mcp PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
endif()

tarnwell_add_bundle_executable(tarnwell-mcp)
