# Unity groups: a library's sources are compiled a few at a time as one unit, so the heavy headers and
# the templates they share are parsed and instantiated once per group instead of once per file.
#
# Two files of one group are one translation unit, so a name each defines for itself alone (a helper in
# an anonymous namespace, a `static` function, a namespace-scope constant, a macro) would clash or, worse,
# overload the other's. The groups are therefore formed from the files' own top-level definitions: two
# files that define the same name never share a group, and a file listed below is compiled alone. A
# `using namespace` at top level would open its namespace to the files after it: files with such
# directives share a group only with files that have exactly the same ones, in the same enclosing
# namespaces, so every file of the group sees what it sees alone. Names are read from lines that start in
# the first column (the house style: namespace contents are not indented); a name seen where no clash is
# possible only costs a smaller group.

# Paths relative to the repository of sources compiled alone, outside every group: the units whose
# decompositions (Eigen's solvers) take the longest, so they compile beside the groups instead of in one.
set(VELK_UNITY_OPT_OUT
  pipeline/brain/v2/koopman/koopman_core.cpp
  pipeline/brain/v3/triple_encoder_build.cpp
  # A private type with fields of file-local types: inside a group, g++ takes the file for a header and
  # warns (-Wsubobject-linkage).
  velk/api/file_watch.cpp
  pipeline/brain/v2/study/study_group_orchestrator.cpp
  tools/browser_automation/cdp_connection.cpp
  tools/browser_automation/page_controller.cpp
  # Its unqualified get_stats() would meet the one postmortem_cli.cpp brings in with a using-declaration.
  pipeline/orchestrator/knowledge_capture_cli.cpp
  # The one object allowed to start threads and the ones allowed to read the environment, which a test
  # finds by their own names among the build's objects.
  common/thread.cpp
  common/thread_asio.cpp
  common/settings_registry.cpp
  common/process_env.cpp
)

# Units whose running time is dense numerics through Eigen, which leans on inlining: in a Test build they
# keep -O1 (VELK_NUMERIC_OPT_FLAGS) when the rest of the product is compiled at a lower level, so the tests
# that train, decompose and score stay as fast as before. Compiled alone, without the shared header (it is
# built at the product's level).
set(VELK_NUMERIC_UNITS
  pipeline/brain/v2/cognitive/gate.cpp
  pipeline/brain/v2/cognitive/synthesizer.cpp
  pipeline/brain/v2/compose/similarity_backends.cpp
  pipeline/brain/v2/koopman/koopman_core.cpp
  pipeline/brain/v2/language/word_vector_space.cpp
  pipeline/brain/v3/text_generator.cpp
  pipeline/brain/v3/triple_encoder.cpp
  pipeline/brain/v3/triple_encoder_build.cpp
  pipeline/brain/v3/triple_encoder_files.cpp
)

# Targets compiled with options of their own (OpenMP defines _OPENMP) cannot use the shared header.
set(VELK_PCH_OPT_OUT_TARGETS
  tools_vision
)

# Units compiled with options of their own (a different language standard) cannot use the shared header.
set(VELK_PCH_OPT_OUT
  tools/parsers/pdf_parser.cpp
)

# The top-level names `file` defines, in `out`, and last its key of `using namespace` directives ("@...").
function(velk_unity_names file out)
  file(STRINGS "${file}" lines REGEX "^[A-Za-z#]")
  set(names "")
  set(usings "")
  set(opened "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^namespace ([A-Za-z_][A-Za-z0-9_:]*) *{")
      list(APPEND opened "${CMAKE_MATCH_1}")
    endif()
    if(line MATCHES "^using namespace ([^;]*);" AND NOT line MATCHES "^using namespace std::[a-z_]*literals")
      string(REPLACE " " "" used "${CMAKE_MATCH_1}")
      list(APPEND usings "${used}")
      continue()
    endif()
    # Aliases count with what they name: two files may declare the same alias (`namespace fs =
    # std::filesystem;`) in one unit, never one name for two things.
    if(line MATCHES "^(using|namespace) ([A-Za-z_][A-Za-z0-9_]*) *= *([^;]*);")
      string(REPLACE " " "" target "${CMAKE_MATCH_3}")
      list(APPEND names "${CMAKE_MATCH_2}=${target}")
      continue()
    endif()
    # A test's macro (and a fuzz target's) defines a name of its own arguments, which one program never
    # repeats.
    if(line MATCHES "^(namespace|using|template|extern|typedef|friend|public|private|protected|return)[^A-Za-z0-9_]"
       OR line MATCHES "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P|INSTANTIATE_TEST_SUITE_P|TYPED_TEST_SUITE|TYPED_TEST_SUITE_P|REGISTER_TYPED_TEST_SUITE_P|VELK_FUZZ_TARGET) *\\("
       OR line MATCHES "^#(include|if|endif|else|elif|pragma|undef|error)")
      continue()
    endif()
    if(line MATCHES "^#define ([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^(struct|class|union|enum class|enum struct|enum) ([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names "${CMAKE_MATCH_2}")
    elseif(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*) *\\(")  # the name under a return type of its own line
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[^(=;{[]*[^A-Za-z0-9_:]([A-Za-z_][A-Za-z0-9_]*) *\\(")
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[^(=;{[]*[^A-Za-z0-9_:]([A-Za-z_][A-Za-z0-9_]*) *[=;{[]")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(REMOVE_ITEM names operator main static_assert)
  # The directives, with the namespaces the file opens (where a directive stands), as one key the files of a
  # group share ("@" cannot begin a name); a file with none has the empty key.
  set(key "")
  if(usings)
    list(REMOVE_DUPLICATES usings)
    list(SORT usings)
    list(REMOVE_DUPLICATES opened)
    list(SORT opened)
    string(JOIN "," key ${usings} "in" ${opened})
  endif()
  list(APPEND names "@${key}")
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Puts the C++ sources of `target` into unity groups of at most `size` files, in source order, each file
# into the first group it does not clash with.
function(velk_unity_groups target size)
  get_target_property(sources ${target} SOURCES)
  set(groups 0)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    velk_source_path(full "${src}")
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${full}")
    if(rel IN_LIST VELK_UNITY_OPT_OUT OR rel IN_LIST VELK_PCH_OPT_OUT OR
       (velk_numeric_opt AND rel IN_LIST VELK_NUMERIC_UNITS))
      continue()
    endif()
    velk_unity_names("${full}" names)
    list(POP_BACK names key)
    set(chosen "")
    set(g 0)
    while(g LESS groups)
      list(LENGTH group_${g}_files count)
      if(count LESS size AND group_${g}_key STREQUAL key)
        set(clash OFF)
        foreach(n IN LISTS names)
          if(n MATCHES "^([^=]*)=")
            set(base "${CMAKE_MATCH_1}")
            if(base IN_LIST group_${g}_names OR
               (base IN_LIST group_${g}_alias_names AND NOT n IN_LIST group_${g}_aliases))
              set(clash ON)
            endif()
          elseif(n IN_LIST group_${g}_names OR n IN_LIST group_${g}_alias_names)
            set(clash ON)
          endif()
          if(clash)
            break()
          endif()
        endforeach()
        if(NOT clash)
          set(chosen ${g})
          break()
        endif()
      endif()
      math(EXPR g "${g} + 1")
    endwhile()
    if(chosen STREQUAL "")
      set(chosen ${groups})
      set(group_${chosen}_key "${key}")
      math(EXPR groups "${groups} + 1")
    endif()
    list(APPEND group_${chosen}_files "${src}")
    foreach(n IN LISTS names)
      if(n MATCHES "^([^=]*)=")
        list(APPEND group_${chosen}_aliases "${n}")
        list(APPEND group_${chosen}_alias_names "${CMAKE_MATCH_1}")
      else()
        list(APPEND group_${chosen}_names "${n}")
      endif()
    endforeach()
  endforeach()
  set(g 0)
  while(g LESS groups)
    list(LENGTH group_${g}_files count)
    # A group of one is an ordinary unit.
    if(count GREATER 1)
      set_source_files_properties(${group_${g}_files} PROPERTIES UNITY_GROUP "${target}_${g}")
    endif()
    math(EXPR g "${g} + 1")
  endwhile()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
