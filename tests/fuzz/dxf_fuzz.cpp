// The DXF reader of the file ingestor, over a file holding the input: summary, metadata and chunks.

#include <exception>

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"
#include "tools/parsers/dxf_parser.h"

VELK_FUZZ_TARGET(dxf) {
    static const auto* parser = new tools::parsers::DXFParser(4);
    const auto path = velk_fuzz::write_scratch("input.dxf", velk_fuzz::as_text(data, size));
    try {
        (void)parser->get_metadata(path);
        parser->for_each_chunk(path, [](const tools::parsers::DXFChunk& c) { (void)c.to_dict(); });
    } catch (const std::exception&) {
    }
    return 0;
}
