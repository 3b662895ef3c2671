# Vision: providers (OCR through Tesseract, images through leptonica, two cloud models over HTTPS), domain
# analyzers and the engine. Tesseract and leptonica are linked into this library only.
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract)
pkg_check_modules(LEPTONICA REQUIRED IMPORTED_TARGET lept)

velk_library(tools_vision
  SOURCES
    vision_providers.cpp
    vision_providers_local.cpp
    vision_providers_cloud.cpp
    vision_providers_tables.cpp
    vision_image.cpp
    vision_analyzers.cpp
    vision_analyzers_tables.cpp
    vision_engine.cpp
  DEPS
    tools_interaction_bridge
    velk_common
)
target_link_libraries(tools_vision PRIVATE PkgConfig::TESSERACT PkgConfig::LEPTONICA)
# The recogniser runs its loops on OpenMP threads; the library sets their number for its own calls.
find_package(OpenMP COMPONENTS CXX)
if(OpenMP_CXX_FOUND)
  set_source_files_properties(vision_image.cpp PROPERTIES COMPILE_OPTIONS "${OpenMP_CXX_FLAGS}")
  target_link_libraries(tools_vision PRIVATE OpenMP::OpenMP_CXX)
endif()

# Images with real text drawn by cairo (DejaVu fonts), for the OCR tests and the benchmark.
if(VELK_TESTS OR VELK_BENCH)
  velk_library(tools_vision_test_images
    SOURCES
      vision_test_images.cpp
    DEPS
      PkgConfig::CAIRO_FIXTURES
  )
endif()

velk_tests(tools_vision_tests
  SOURCES
    vision_providers_test.cpp
    vision_analyzers_test.cpp
    vision_engine_test.cpp
    vision_ocr_test.cpp
  DEPS
    tools_vision
    tools_vision_test_images
    tests_fakes_vision
)
if(TARGET tools_vision_tests)
  target_compile_definitions(tools_vision_tests PRIVATE VELK_FAKES_BIN="${PROJECT_SOURCE_DIR}/tests/fakes/bin")
endif()
