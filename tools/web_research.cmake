# Web research: search, encyclopedia and page clients over common/http_client, grading by agreeing domains,
# and the main-text extractor (libxml2's HTML parser, whose nesting limit keeps hostile pages cheap).
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)

velk_library(tools_html_main_text
  SOURCES
    html_main_text.cpp
    html_main_text_tables.cpp
  DEPS
    velk_common
)
target_link_libraries(tools_html_main_text PRIVATE PkgConfig::LIBXML2)

velk_library(tools_web_research
  SOURCES
    web_research.cpp
    web_research_grade.cpp
    web_research_sources.cpp
    web_research_tables.cpp
  DEPS
    tools_html_main_text
    velk_common
)
target_link_libraries(tools_web_research PRIVATE PkgConfig::LIBXML2)

# The loopback stand-ins for the search, encyclopedia, memory and page services live with the other fakes
# but build here, so the fakes folder's own library (which links the node's API) stays out of these tests.
if(VELK_TESTS)
  velk_library(tests_fakes_web
    SOURCES
      ${PROJECT_SOURCE_DIR}/tests/fakes/fake_web_services.cpp
    DEPS
      tests_fakes_http
      velk_common
  )
endif()

velk_tests(tools_web_research_tests
  SOURCES
    html_main_text_test.cpp
    web_research_test.cpp
    web_research_sources_test.cpp
  DEPS
    tools_web_research
    tests_fakes_web
)
