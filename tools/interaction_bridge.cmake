# Interaction bridge: capture records, training pairs and memory notes (no heavy dependencies), and the file
# ingestion entry point, which alone needs the file ingestor.
velk_library(tools_interaction_bridge
  SOURCES
    interaction_bridge.cpp
    interaction_bridge_retro.cpp
    interaction_bridge_tables.cpp
  DEPS
    velk_common
)

velk_tests(tools_interaction_bridge_tests
  SOURCES
    interaction_bridge_test.cpp
  DEPS
    tools_interaction_bridge
)
if(TARGET tools_interaction_bridge_tests)
  target_compile_definitions(tools_interaction_bridge_tests PRIVATE
    VELK_FAKES_BIN="${PROJECT_SOURCE_DIR}/tests/fakes/bin")
endif()

if(TARGET tools_file_ingestor AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/interaction_bridge_ingest.cpp)
  velk_library(tools_interaction_bridge_ingest
    SOURCES
      interaction_bridge_ingest.cpp
    DEPS
      tools_interaction_bridge
      tools_file_ingestor
  )
  velk_tests(tools_interaction_bridge_ingest_tests
    SOURCES
      interaction_bridge_ingest_test.cpp
    DEPS
      tools_interaction_bridge_ingest
      PkgConfig::CAIRO_FIXTURES
  )
endif()
