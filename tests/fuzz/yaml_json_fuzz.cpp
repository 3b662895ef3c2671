// The YAML reader (front matter, YAML and JSON files of the ingestor): any text reads as data or is refused.

#include <exception>

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"
#include "tools/parsers/yaml_json.h"

VELK_FUZZ_TARGET(yaml_json) {
    try {
        (void)common::dumps(tools::parsers::parse_yaml(velk_fuzz::as_text(data, size)));
    } catch (const std::exception&) {
    }
    return 0;
}
