// vision_engine: the vision engine's command line (analyze one image, a folder, or list the providers).

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/text.h"
#include "tools/vision_engine.h"

namespace {

void print_json(const common::Json& value) {
    common::DumpOptions o;
    o.ensure_ascii = false;
    o.indent = 2;
    std::cout << common::dumps(value, o) << std::endl;
}

// Errors go to stdout as a JSON object, where a caller also finds the results. Returns the exit
// status 1, so a branch can end with `return fail(...)`.
int fail(const std::string& message) {
    print_json(common::Json{{"error", message}});
    return 1;
}

// An option that was not given leaves its string empty; this turns that into "nothing forced" for
// the vision tools.
std::optional<std::string> opt(const std::string& s) {
    return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Vision Engine — Visual Context Understanding", "vision_engine"};
    // Zero subcommands is accepted too: such a run falls through to the help text at the end, with
    // status 0.
    app.require_subcommand(0, 1);
    const std::vector<std::string> domains{"building", "medical", "product", "chart", "document", "general"};
    const std::vector<std::string> providers{"local", "cloud"};

    // analyze and batch both bind `domain` and `provider`. They cannot clash, because at most one
    // subcommand is parsed per run.
    std::string image_path, base64, domain, provider, folder, output;
    bool from_stdin = false;

    auto* analyze = app.add_subcommand("analyze", "Analyze a single image");
    analyze->add_option("image_path", image_path, "Path to the image file");
    analyze->add_option("-b,--base64", base64, "Base64 encoded image (raw or data URL)");
    analyze->add_flag("-i,--stdin", from_stdin, "Read base64 from stdin");
    analyze->add_option("--domain", domain, "Force domain")->check(CLI::IsMember(domains));
    analyze->add_option("--provider", provider, "Force provider")->check(CLI::IsMember(providers));

    auto* batch = app.add_subcommand("batch", "Analyze all images in a folder");
    batch->add_option("folder_path", folder, "Folder to scan")->required();
    batch->add_option("--domain", domain, "Force domain")->check(CLI::IsMember(domains));
    batch->add_option("--provider", provider, "Force provider")->check(CLI::IsMember(providers));
    batch->add_option("--output", output, "Output JSONL file path");

    auto* list = app.add_subcommand("providers", "List available providers");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also reports --help through this exception; exit() prints the fitting text and
        // returns 0 for help, non-zero for real errors.
        return app.exit(e);
    }

    // The image source is chosen in a fixed order: stdin, then --base64, then the path. With
    // --stdin and a path both given, the path is ignored.
    if (*analyze) {
        std::optional<std::filesystem::path> temporary;
        if (from_stdin) {
            const std::string data((std::istreambuf_iterator<char>(std::cin)),
                                   std::istreambuf_iterator<char>());
            // Piped text usually ends in a newline, which is not part of the base64, so it is
            // stripped before decoding.
            temporary = tools::decode_base64_image(common::strip(data));
            if (!temporary) return fail("Failed to decode base64 from stdin");
        } else if (!base64.empty()) {
            temporary = tools::decode_base64_image(base64);
            if (!temporary) return fail("Failed to decode base64 string");
        } else if (image_path.empty()) {
            return fail("No image source provided. Use image_path, --base64, or --stdin");
        }
        const std::filesystem::path path = temporary ? *temporary : std::filesystem::path(image_path);
        // The status is kept in a variable instead of being returned from the catch, so a failed
        // analysis still reaches the removal of the temporary file.
        int status = 0;
        try {
            print_json(tools::analyze_image(path, opt(domain), opt(provider)).to_dict());
        } catch (const std::exception& e) {
            status = fail(e.what());
        }
        // Only a file decoded here is deleted, not an image the user named. The error_code
        // overload does not throw, so a failed removal leaves the analysis status unchanged.
        if (temporary) {
            std::error_code ignored;
            std::filesystem::remove(*temporary, ignored);
        }
        return status;
    }
    if (*batch) {
        try {
            // Stays empty without --output, which tells analyze_batch that no results file was
            // asked for.
            std::optional<std::filesystem::path> out;
            if (!output.empty()) out = output;
            tools::analyze_batch(folder, opt(domain), opt(provider), out);
        } catch (const std::exception& e) {
            return fail(e.what());
        }
        return 0;
    }
    if (*list) {
        std::cout << "Vision Providers:\n";
        for (const auto& p : tools::get_providers()) {
            std::cout << "  [" << (p["available"].get<bool>() ? "OK" : "NOT AVAILABLE") << "] "
                      << p["name"].get<std::string>() << " (" << p["type"].get<std::string>() << ") — "
                      << p["description"].get<std::string>() << "\n";
        }
        return 0;
    }
    std::cout << app.help();
    return 0;
}
