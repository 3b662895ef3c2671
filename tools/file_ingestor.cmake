# File ingestor: estimates and ingests one document through the parsers of tools/parsers.
velk_library(tools_file_ingestor
  SOURCES
    file_ingestor.cpp
  DEPS
    tools_parsers
    velk_common
)

velk_tests(tools_file_ingestor_tests
  SOURCES
    file_ingestor_test.cpp
  DEPS
    tools_file_ingestor
    PkgConfig::CAIRO_FIXTURES
)
if(TARGET tools_file_ingestor_tests)
  target_compile_definitions(tools_file_ingestor_tests PRIVATE
    VELK_FAKES_BIN="${PROJECT_SOURCE_DIR}/tests/fakes/bin")
endif()
