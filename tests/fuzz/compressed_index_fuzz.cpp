// The compressed keyword index read from its folder: a small index is built once, and each input replaces
// one of its files (the first byte picks which) before the index is loaded, searched and read. Damage is
// either refused or read as an index; nothing is read past a file's end.

#include <array>
#include <exception>
#include <filesystem>
#include <string>

#include "pipeline/brain/v2/store/compressed_index.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"

namespace fs = std::filesystem;
namespace store = pipeline::brain::v2::store;

namespace {
const fs::path& pristine_index() {
    static const fs::path* dir = [] {
        const fs::path root = velk_fuzz::scratch_dir() / "pristine";
        const fs::path list = velk_fuzz::write_scratch(
            "entries.json",
            R"([{"id":"a1","title":"rice farming","question":"how to grow rice","answer":"in paddies","tags":["farm"],"domain":"agri"},)"
            R"({"id":"b2","title":"river water","question":"where does water come from","answer":"rain","tags":["water"]},)"
            R"({"id":"c3","title":"thai language","question":"ภาษาไทย","answer":"สวัสดี","domain":"lang"}])");
        store::CompressedKeyIndex idx(root);
        idx.build_from_files({{"fuzz", list}});
        return new fs::path(root / "compressed_index");
    }();
    return *dir;
}
}  // namespace

VELK_FUZZ_TARGET(compressed_index) {
    static const std::array<const char*, 6> files = {"meta.pkl",    "keyword_index.pkl", "domain_index.pkl",
                                                     "offsets.npy", "lengths.npy",       "shard_00000.bin"};
    if (size < 1) return 0;
    const fs::path work_root = velk_fuzz::scratch_dir() / "work";
    const fs::path work = work_root / "compressed_index";
    std::error_code ec;
    fs::remove_all(work_root, ec);
    fs::create_directories(work_root);
    fs::copy(pristine_index(), work, fs::copy_options::recursive);
    const std::string name = files[data[0] % files.size()];
    velk_fuzz::write_scratch("work/compressed_index/" + name, velk_fuzz::as_text(data + 1, size - 1));
    try {
        store::CompressedKeyIndex idx(work_root);
        if (!idx.load()) return 0;
        (void)idx.search({"rice", "water", "ภาษาไทย"});
        (void)idx.search({"farm"}, 60, 120, std::string("agri"));
        for (std::int64_t id = -1; id < 4; ++id) (void)idx.get_entry(id);
        (void)idx.get_entry_by_str_id("b2");
        (void)idx.stats();
    } catch (const std::exception&) {
    }
    return 0;
}
