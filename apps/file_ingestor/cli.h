#pragma once
// The file ingestor's command line: `estimate <file>` and `ingest <file> [--mode training|pipeline]`, each
// printing JSON. Answers the exit status. Any thread; writes only to the streams it is given.

#include <iosfwd>

namespace apps::file_ingestor {

int run_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace apps::file_ingestor
