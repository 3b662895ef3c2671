// The updater's routes and the bootstrap node's release archives.

#include "common/fs.h"
#include "common/regex.h"
#include "common/settings.h"
#include "velk/api/respond.h"
#include "velk/api/wallet_routes.h"
#include "velk/network/updater.h"
#include "velk/version.h"

namespace velk::api {

using common::Json;
namespace fs = std::filesystem;

namespace {

// Whole-name match: a trailing line break must not pass as it would with "$".
const common::Regex& release_name() {
    // No slash fits this pattern, so a matching name is a single path component:
    // VELK-Node-v1.2.3-linux-x86_64.tar.gz passes, a name with a directory part does not. The
    // object is built once and not freed, so a handler still running at exit can use it.
    static const common::Regex* re = new common::Regex(R"(VELK-Node-v[\d.]+-[\w-]+\.(tar\.gz|zip))");
    return *re;
}

}  // namespace

// A null updater selects the process-wide one. The handlers keep the raw pointer, so an updater
// passed in must live as long as the routes can be called; the directory is copied into its
// handler.
void bind_update_routes(Api& api, fs::path releases_dir, velk::network::Updater* given) {
    velk::network::Updater* updater = given ? given : &velk::network::get_updater();
    if (releases_dir.empty()) releases_dir = common::node_data_dir() / "releases";

    api.bind("GET", "/node/update-check", [updater](Request&) {
        velk::network::UpdateInfo info = updater->check_update(std::string(velk::VERSION));
        Json out = Json::object();
        out["update_available"] = info.update_available;
        out["force_update"] = info.force_update;
        out["current"] = info.current;
        out["latest"] = info.latest;
        out["download_url"] = info.download_url;
        out["changelog"] = info.changelog;
        out["size_mb"] = info.size_mb;
        out["error"] = info.error;
        return json_response(out);
    });

    api.bind("GET", "/node/update-status", [updater](Request&) {
        auto pending = updater->get_pending_update();
        // The null test comes first because the fields below are read through pending only when
        // this is true. With nothing pending, latest_version repeats current_version, force_update
        // is false and changelog is empty.
        const bool available = pending && pending->update_available;
        Json out = Json::object();
        out["current_version"] = std::string(velk::VERSION);
        out["update_available"] = available;
        out["latest_version"] = available ? pending->latest : std::string(velk::VERSION);
        out["force_update"] = available && pending->force_update;
        out["changelog"] = available ? pending->changelog : "";
        out["download_progress"] = updater->get_download_progress();
        return json_response(out);
    });

    // Guard L (local clients only) is applied by the frame before this runs on a worker thread.
    api.bind("POST", "/node/update-now", [updater](Request&) { return json_response(updater->perform_update()); });

    api.bind("GET", "/releases/{filename}", [releases_dir](Request& r) {
        const std::string name = r.path_param("filename");
        if (!release_name().fullmatch(name)) throw HttpError(400, "Invalid filename");
        const fs::path path = releases_dir / name;
        std::error_code ec;
        // The error_code overload returns false instead of throwing, so a path that cannot be
        // examined gets the same 404 as a missing one.
        if (!fs::is_regular_file(path, ec)) throw HttpError(404, "Release not found: " + name);
        auto bytes = common::read_text(path);
        // The file can vanish after the check above, so a failed read has its own 404.
        if (!bytes) throw HttpError(404, "Release not found: " + name);
        Response out;
        out.body = std::move(*bytes);
        out.content_type = "application/octet-stream";
        out.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
        return out;
    });
}

}  // namespace velk::api
