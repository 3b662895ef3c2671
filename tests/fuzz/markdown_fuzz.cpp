// The Markdown reader of the file ingestor: front matter, sections and chunks of any text.

#include <exception>

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"
#include "tools/parsers/md_parser.h"

VELK_FUZZ_TARGET(markdown) {
    static const auto* parser = new tools::parsers::MDParser(8);
    const auto text = velk_fuzz::as_text(data, size);
    try {
        (void)parser->parse_frontmatter(text);
        (void)parser->parse_sections(text);
        parser->chunks_of(text, [](const tools::parsers::MDChunk& c) { (void)c.to_dict(); });
    } catch (const std::exception&) {
    }
    return 0;
}
