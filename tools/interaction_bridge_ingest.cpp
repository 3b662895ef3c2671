/*
 * Turns one document into training material and decides which agents it goes to. auto_ingest_file
 * checks that the path exists, estimates, ingests, routes through agents_for_file and records a
 * success with capture_file_ingest. The result map grows step by step, so a failure leaves in it
 * what the earlier steps gave. The estimate also supplies the format for routing and the counts
 * for the summary.
 */
#include "tools/interaction_bridge_ingest.h"

#include "common/text.h"
#include "tools/file_ingestor.h"
#include "tools/interaction_bridge.h"
#include "tools/interaction_bridge_tables.h"

namespace tools {

std::vector<std::string> agents_for_file(const std::filesystem::path& filepath, const std::string& format) {
    const std::string name = common::lower(filepath.filename().string());
    std::vector<std::string> agents;
    for (const auto& route : bridge_tables::NAME_ROUTES) {
        for (auto needle : route.needles) {
            // find("") matches at position 0, so without the empty test the unused places would
            // route every file to five of the six agents.
            if (!needle.empty() && name.find(needle) != std::string::npos) {
                agents.emplace_back(route.agent);
                // One hit is enough: s-101_beam_calc.pdf holds beam, s- and calc, yet structural
                // is listed once.
                break;
            }
        }
    }
    if (!agents.empty()) return agents;
    if (format == "pdf") return {"architect", "doc"};
    if (format == "dxf" || format == "dwg") return {"draftsman", "architect"};
    if (format == "md") return {"doc"};
    return {};
}

common::Json auto_ingest_file(const std::filesystem::path& filepath, const std::string& mode) {
    common::Json result = {{"filepath", filepath.string()}, {"mode", mode}};
    std::error_code ec;
    // The error_code form does not throw; a path that cannot be examined is reported as not found
    // too.
    if (!std::filesystem::exists(filepath, ec)) {
        result["status"] = "ERROR";
        result["error"] = "File not found: " + filepath.string();
        return result;
    }
    common::Json est;
    try {
        est = estimate(filepath);
        result["estimate"] = est;
    } catch (const std::exception& e) {
        result["status"] = "ERROR";
        result["error"] = std::string("Estimate failed: ") + e.what();
        return result;
    }
    try {
        const IngestResult r = ingest(filepath, mode);
        result["status"] = r.status;
        result["output_file"] = r.output_file ? common::Json(*r.output_file) : common::Json();
        result["chunk_count"] = r.chunk_count;
        result["warnings"] = r.warnings;
        if (r.error) result["error"] = *r.error;
    } catch (const std::exception& e) {
        result["status"] = "ERROR";
        result["error"] = std::string("Ingest failed: ") + e.what();
        return result;
    }
    const std::vector<std::string> agents = agents_for_file(filepath, common::json_text(est, "format"));
    result["agents_routed"] = agents;
    if (result["status"] == "OK") {
        std::string summary = "Ingested " + filepath.filename().string() + ": " +
                              std::to_string(common::json_int(est, "chunk_count", 1)) + " chunks";
        if (est.contains("page_count"))
            summary += ", " + std::to_string(common::json_int(est, "page_count")) + " pages";
        // This call stands after the try blocks, so a log that cannot be written reaches the
        // caller as an exception although the ingestion succeeded.
        capture_file_ingest(filepath.string(), summary, agents);
    }
    return result;
}

}  // namespace tools
