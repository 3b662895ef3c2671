// Building, saving and loading the compressed keyword index.

#include "pipeline/brain/v2/store/compressed_index.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "common/fs.h"
#include "common/log.h"
#include "common/num.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/compressed_index_io.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"

namespace pipeline::brain::v2::store {

namespace fs = std::filesystem;
using common::Json;

namespace {

spdlog::logger& compressed_index_log() { return common::logger("cognara.v2.compressed_index"); }

// The key of the domain index. A missing, null or empty subject goes to "unknown"; a value that is
// not a string is used as its JSON text, so the number 5 becomes "5".
std::string subject_of(const Json& entry) {
    const auto it = entry.find("subject");
    if (it == entry.end() || it->is_null()) return "unknown";
    const std::string s = it->is_string() ? it->get<std::string>() : it->dump();
    return s.empty() ? "unknown" : s;
}

// Unlike subject_of(), a missing or null field gives an empty string, which adds no keywords.
std::string text_field(const Json& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Packs the ids into one binary value of 4 bytes each, so three ids take 12 bytes. ids_from() is
// the reverse, and the two must change together.
Json ids_json(const std::vector<std::int32_t>& ids) {
    Bytes b;
    b.reserve(ids.size() * 4);
    for (std::int32_t v : ids) put_le(b, static_cast<std::uint32_t>(v), 4);
    return Json::binary(std::move(b));
}

// Throws on a value that is not binary or whose length is not a multiple of 4; `what` names the
// file in the message. load() turns the exception into its "is damaged" error.
std::vector<std::int32_t> ids_from(const Json& j, const char* what) {
    if (!j.is_binary()) throw std::runtime_error(std::string("Index file holds a bad id array in ") + what);
    const auto& b = j.get_binary();
    if (b.size() % 4) throw std::runtime_error(std::string("Index file holds a cut id array in ") + what);
    std::vector<std::int32_t> out;
    out.reserve(b.size() / 4);
    for (std::size_t i = 0; i < b.size(); i += 4)
        out.push_back(static_cast<std::int32_t>(get_le(ByteView(b.data(), b.size()), i, 4)));
    return out;
}

Json read_cbor_file(const fs::path& p) {
    const Bytes b = read_file_bytes(p);
    return parse_cbor(b, p.filename().string());
}

}  // namespace

// The index gets a subdirectory of its own because a build replaces that directory whole; nothing
// else should be kept in it.
CompressedKeyIndex::CompressedKeyIndex(fs::path data_dir)
    : dir_((data_dir.empty() ? common::brain_data_dir() : data_dir) / "compressed_index") {}

// Shard 12 becomes "shard_00012.bin". The path follows dir_, which is how a build sends its shards
// to the staging directory.
fs::path CompressedKeyIndex::shard_path(std::size_t shard) const {
    char name[32];
    std::snprintf(name, sizeof name, "shard_%05zu.bin", shard);
    return dir_ / name;
}

// Collects the lower-cased keywords of an entry in the order first seen: words of the title and
// question, then tags, then cut words of a short untagged title. Each keyword appears once, so
// index_entry() adds an id at most once to a keyword's array.
std::vector<std::string> CompressedKeyIndex::keywords_of(const Json& entry) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    auto add = [&](std::string w) {
        // The length is counted in code points, so a single Thai letter is dropped like a single
        // ASCII one although it takes three bytes. The set takes a copy before the word is moved
        // into the result.
        if (common::cp_length(w) > 1 && seen.insert(w).second) out.push_back(std::move(w));
    };
    if (!entry.is_object()) return out;
    const std::string title = common::lower(text_field(entry, "title"));
    for (const char* key : {"title", "question"})
        for (std::string& w : common::split(common::lower(text_field(entry, key)))) add(std::move(w));
    const auto tags = entry.find("tags");
    // Empty strings and containers, false, zero and null count as no tags. A non-empty string or
    // map does count and so keeps the cutter below from running, but only the string elements of
    // an array become keywords.
    bool has_tags = false;  // Python truth of the "tags" value
    if (tags != entry.end()) {
        if (tags->is_array() || tags->is_object() || tags->is_string()) has_tags = !tags->empty();
        else if (tags->is_boolean()) has_tags = tags->get<bool>();
        else if (tags->is_number()) has_tags = tags->get<double>() != 0.0;
    }
    if (tags != entry.end() && tags->is_array())
        for (const Json& t : *tags)
            if (t.is_string()) add(common::lower(t.get<std::string>()));
    // The cutter finds words in titles written without spaces. It runs only when there are no tags
    // to go by and the title is shorter than 80 code points.
    if (!has_tags && common::cp_length(title) < 80) {
        try {
            for (const std::string& w : ThaiWordCutter::get_instance().cut(title)) add(common::lower(w));
        } catch (const std::exception&) {
            // a failing cutter adds nothing
        }
    }
    return out;
}

// Adds one entry to the keyword and domain arrays. A build calls it with rising ids, so each array
// comes out sorted.
void CompressedKeyIndex::index_entry(std::int32_t id, const Json& entry) {
    for (const std::string& k : keywords_of(entry)) {
        if (const auto a = aliases_.find(k); a != aliases_.end()) {
            // The keyword was merged away; it gets its own array back before it grows apart from the kept one.
            const auto kept = keyword_index_.find(a->second);
            // Copies the kept keyword's array. If "cats" was merged into "cat" with ids 1 and 4,
            // adding id 9 under "cats" gives it 1, 4, 9 and leaves "cat" at 1, 4. The alias goes
            // afterwards, so the next entry finds the keyword's own array.
            keyword_index_[k] = kept == keyword_index_.end() ? std::vector<std::int32_t>{} : kept->second;
            aliases_.erase(a);
        }
        keyword_index_[k].push_back(id);
    }
    // Each entry belongs to exactly one domain, so the domain arrays together hold each id once.
    domain_index_[subject_of(entry)].push_back(id);
}

// Empties the index in memory. It leaves dir_ and the files on disk alone, so a caller that has
// redirected dir_ must restore it itself.
void CompressedKeyIndex::reset() {
    close();
    keyword_index_.clear();
    domain_index_.clear();
    aliases_.clear();
    str_to_int_.clear();
    int_to_str_.clear();
    offsets_.clear();
    lengths_.clear();
    shard_sizes_.clear();
    super_keys_.clear();
    shard_count_ = 0;
    total_ = 0;
    build_stats_ = {};
    loaded_ = false;
}

// Reads the JSON files in turn, writes their entries to shards in a staging directory and swaps
// that directory in at the end. Missing, unparsable and wrongly typed files are skipped with a
// warning, while an entry that is not a map ends the whole build. Only shards are written here:
// load() needs the meta.pkl that save() writes afterwards.
IndexStats CompressedKeyIndex::build_from_files(const std::vector<std::pair<std::string, fs::path>>& files) {
    const auto start = std::chrono::steady_clock::now();
    compressed_index_log().info("CompressedKeyIndex build starting — {} files", files.size());
    // The index in memory is gone from here on, even if the build fails; the directory on disk
    // stays until the swap.
    reset();
    // Kept as a copy because dir_ points to the staging directory during the build.
    const fs::path final_dir = dir_;
    // A sibling of the final directory, so that the later rename normally stays within one file
    // system. The process id keeps builds of different processes apart.
    const fs::path staging = final_dir.parent_path() / (final_dir.filename().string() + ".building-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left behind.
    fs::remove_all(staging);
    fs::create_directories(staging);
    dir_ = staging;
    std::ofstream shard;
    // The largest size_t matches no shard number, so the first entry opens shard 0.
    std::size_t current = static_cast<std::size_t>(-1);
    std::uint64_t written = 0;
    auto finish_shard = [&] {
        if (shard.is_open()) shard.close();
    };
    try {
        for (const auto& [label, path] : files) {
            if (!fs::exists(path)) {
                compressed_index_log().warn("Skip missing file: {}", path.string());
                continue;
            }
            compressed_index_log().info("  Loading {} ({}) ...", label, path.filename().string());
            Json doc;
            try {
                const auto text = common::read_text(path);
                // A file that gives no text is parsed as an empty string, which throws and so
                // takes the same skip path as broken JSON.
                doc = Json::parse(text ? *text : std::string());
            } catch (const std::exception& e) {
                compressed_index_log().warn("  Skip {}: {}", path.filename().string(), e.what());
                continue;
            }
            // The pointers refer into doc, so doc must not change or go away while items is in
            // use.
            std::vector<std::pair<std::string, const Json*>> items;
            if (doc.is_object()) {
                // In a map the keys themselves are the entries' text ids.
                for (const auto& [key, value] : doc.items()) items.emplace_back(key, &value);
            } else if (doc.is_array()) {
                for (std::size_t i = 0; i < doc.size(); ++i) {
                    const Json& e = doc[i];
                    // With label "math" the third element gets "math_2", unless it has a
                    // problem_id that is not null. A numeric problem_id of 17 becomes "17".
                    std::string id = label + "_" + std::to_string(i);
                    if (e.is_object() && e.contains("problem_id") && !e["problem_id"].is_null())
                        id = e["problem_id"].is_string() ? e["problem_id"].get<std::string>() : e["problem_id"].dump();
                    items.emplace_back(std::move(id), &e);
                }
            } else {
                compressed_index_log().warn("  Skip {}: unexpected type {}", path.filename().string(),
                                            doc.type_name());
                continue;
            }
            for (const auto& [text_id, entry] : items) {
                if (!entry->is_object()) throw std::invalid_argument("Entry " + text_id + " of " + path.string() + " is not a map");
                // The first entry with a text id wins, across files too. A duplicate uses up no
                // number, so the ids stay consecutive.
                if (str_to_int_.count(text_id)) continue;
                const std::size_t id = total_;
                // The keyword and domain arrays hold ids as signed 32-bit numbers.
                if (id > static_cast<std::size_t>(INT32_MAX)) throw std::invalid_argument("Index is full (2^31 entries)");
                const std::size_t s = id / SHARD_SIZE;
                // Ids rise by one, so shards fill one after the other and a finished one is never
                // reopened. That is also why appending to shard_sizes_ puts the new size at index
                // s.
                if (s != current) {
                    finish_shard();
                    current = s;
                    shard.open(shard_path(s), std::ios::binary | std::ios::trunc);
                    // The shards hold users' questions and answers: the owner's alone.
                    std::error_code mode_ec;
                    fs::permissions(shard_path(s), fs::perms::owner_read | fs::perms::owner_write,
                                    fs::perm_options::replace, mode_ec);
                    if (!shard) throw std::runtime_error("Cannot create " + shard_path(s).string());
                    shard_sizes_.push_back(0);
                    shard_count_ = s + 1;
                }
                const Bytes body = to_cbor(*entry);
                Bytes record;
                // A record is a 4-byte body length followed by the CBOR body.
                put_le(record, body.size(), 4);
                record.insert(record.end(), body.begin(), body.end());
                // The shard's size before this record is where the record starts, so this must
                // come before the size grows below. Bodies of 10 and 20 bytes start at 0 and 14
                // and leave a size of 38. The offset points to the length prefix, while lengths_
                // counts the body alone.
                offsets_.push_back(shard_sizes_[s]);
                lengths_.push_back(static_cast<std::uint32_t>(body.size()));
                shard.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
                if (!shard) throw std::runtime_error("Cannot write " + shard_path(s).string());
                shard_sizes_[s] += record.size();
                written += record.size();
                // These two maps are each other's inverse: the id is the position in int_to_str_.
                str_to_int_[text_id] = static_cast<std::int64_t>(id);
                int_to_str_.push_back(text_id);
                ++total_;
                index_entry(static_cast<std::int32_t>(id), *entry);
            }
            compressed_index_log().info("    → {} entries so far", total_);
        }
        finish_shard();
    } catch (...) {
        // A failed build removes its staging directory, points dir_ back and leaves an empty
        // index. The previous directory has not been touched at this point, so it can still be
        // loaded.
        finish_shard();
        fs::remove_all(staging);
        dir_ = final_dir;
        reset();
        throw;
    }
    compressed_index_log().info("  Building keyword index: {} keywords ...", keyword_index_.size());
    // Each subject gets one super key of its own name, with the size of its domain array as the
    // entry count.
    for (const auto& [subject, ids] : domain_index_)
        super_keys_[subject] = SuperKeyEntry{subject, subject, 0, static_cast<std::int64_t>(ids.size())};
    // The finished shards replace the old directory whole, so no older meta.pkl can describe them.
    const fs::path old = final_dir.parent_path() / (final_dir.filename().string() + ".old-" + std::to_string(::getpid()));
    fs::remove_all(old);
    // A rename cannot replace a directory that has files in it, so the old one is moved aside
    // first and deleted only after the new one has its place.
    if (fs::exists(final_dir)) fs::rename(final_dir, old);
    fs::rename(staging, final_dir);
    fs::remove_all(old);
    // From here shard_path() leads to the shards under their final name.
    dir_ = final_dir;
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The disk size covers the shards with their length prefixes, not the files save() writes. The
    // time is kept to one decimal.
    build_stats_ = IndexStats{static_cast<std::int64_t>(total_), static_cast<std::int64_t>(keyword_index_.size()),
                              static_cast<std::int64_t>(super_keys_.size()), static_cast<std::int64_t>(shard_count_),
                              static_cast<std::int64_t>(written), common::py_round(secs, 1)};
    compressed_index_log().info(
        "CompressedKeyIndex built: {} entries, {} keywords, {} domains, {} shards, {:.1f}MB disk, {:.1f}s",
        total_, keyword_index_.size(), domain_index_.size(), shard_count_,
        static_cast<double>(written) / 1048576.0, secs);
    // Set last, so that a build that throws does not leave the index marked as loaded.
    loaded_ = true;
    return build_stats_;
}

// Writes everything except the shards, by default next to them in dir_. Another directory receives
// only the index files, without copies of the shards.
void CompressedKeyIndex::save(std::optional<fs::path> dir) const {
    const fs::path d = dir ? *dir : dir_;
    fs::create_directories(d);
    Json s2i = Json::object();
    // at() throws if a text id is missing from the map, so the two directions cannot be saved out
    // of step this way.
    for (const std::string& t : int_to_str_) s2i[t] = str_to_int_.at(t);
    Json supers = Json::object();
    for (const auto& [k, v] : super_keys_)
        supers[k] = {{"super_key", v.super_key}, {"domain", v.domain}, {"compressed_key_count", v.compressed_key_count},
                     {"entry_count", v.entry_count}};
    const Json meta = {{"magic", Json::binary(Bytes(MAGIC.begin(), MAGIC.end()))},
                       {"version", 1},
                       {"total_entries", total_},
                       {"shard_size", SHARD_SIZE},
                       {"shard_count", shard_count_},
                       {"keyword_count", keyword_index_.size()},
                       {"domain_count", domain_index_.size()},
                       {"str_to_int", std::move(s2i)},
                       {"int_to_str", int_to_str_},
                       {"super_keys", std::move(supers)},
                       {"build_stats",
                        {{"total_entries", build_stats_.total_entries},
                         {"total_keywords", build_stats_.total_keywords},
                         {"total_super_keys", build_stats_.total_super_keys},
                         {"total_shards", build_stats_.total_shards},
                         {"disk_bytes", build_stats_.disk_bytes},
                         {"build_time_sec", build_stats_.build_time_sec}}}};
    Json keywords = Json::object(), domains = Json::object(), aliases = Json::object();
    for (const auto& [k, ids] : keyword_index_) keywords[k] = ids_json(ids);
    for (const auto& [k, ids] : domain_index_) domains[k] = ids_json(ids);
    for (const auto& [k, v] : aliases_) aliases[k] = v;
    // The .pkl files hold CBOR whatever their extension says. Aliases are stored with the keywords
    // because load() checks them against that map.
    write_bytes(d / "keyword_index.pkl", to_cbor({{"keywords", std::move(keywords)}, {"aliases", std::move(aliases)}}));
    write_bytes(d / "domain_index.pkl", to_cbor(domains));
    // load() decodes offsets as 64-bit and lengths as 32-bit numbers; the element types on both
    // sides must stay the same.
    write_bytes(d / "offsets.npy", encode_array(offsets_));
    write_bytes(d / "lengths.npy", encode_array(lengths_));
    // Written last: a reader that finds meta.pkl finds the files it describes.
    write_bytes(d / "meta.pkl", to_cbor(meta));
}

// Returns false when there is no meta.pkl or its magic differs, and then the index in memory is
// unchanged. Damage found after the reset throws and leaves the index empty.
bool CompressedKeyIndex::load(std::optional<fs::path> dir) {
    const auto start = std::chrono::steady_clock::now();
    const fs::path d = dir ? *dir : dir_;
    if (!fs::exists(d / "meta.pkl")) {
        compressed_index_log().warn("CompressedKeyIndex not found at {}", d.string());
        return false;
    }
    compressed_index_log().info("Loading CompressedKeyIndex from {} ...", d.string());
    const Json meta = read_cbor_file(d / "meta.pkl");
    // The format is checked before reset(), so a foreign file does not cost the caller the index
    // already in memory.
    const auto magic = meta.is_object() ? meta.find("magic") : meta.end();
    if (!meta.is_object() || magic == meta.end() || !magic->is_binary() ||
        Bytes(magic->get_binary().begin(), magic->get_binary().end()) != Bytes(MAGIC.begin(), MAGIC.end())) {
        compressed_index_log().error("Invalid index format");
        return false;
    }
    reset();
    try {
        const Json& total = meta.at("total_entries");
        // Accepts an unsigned number or a signed one that is not negative; fractions and text are
        // refused.
        if (!total.is_number_unsigned() && !(total.is_number_integer() && total.get<std::int64_t>() >= 0))
            throw std::runtime_error("total_entries is not a count");
        const auto claimed = total.get<std::uint64_t>();
        if (claimed > static_cast<std::uint64_t>(INT32_MAX)) throw std::runtime_error("total_entries is out of range");
        const Json& i2s = meta.at("int_to_str");
        if (!i2s.is_array()) throw std::runtime_error("int_to_str is not a list");
        // A shorter list than the total loses the entries past its end; a longer one is cut to the total.
        for (std::size_t i = 0; i < i2s.size() && i < claimed; ++i)
            int_to_str_.push_back(i2s[i].is_string() ? i2s[i].get<std::string>() : i2s[i].dump());
        // The total may exceed the number of text ids, so code that goes from an id to its text
        // must check the range of int_to_str_.
        total_ = static_cast<std::size_t>(claimed);
        // emplace() keeps the first of two equal text ids, as the build does.
        for (std::size_t i = 0; i < int_to_str_.size(); ++i) str_to_int_.emplace(int_to_str_[i], static_cast<std::int64_t>(i));
        // Super keys and build statistics are optional: when absent they stay empty or zero, and
        // the load goes on.
        if (const auto sk = meta.find("super_keys"); sk != meta.end() && sk->is_object())
            for (const auto& [k, v] : sk->items())
                if (v.is_object())
                    super_keys_[k] = SuperKeyEntry{common::json_text(v, "super_key"), common::json_text(v, "domain"),
                                                   common::json_int(v, "compressed_key_count"), common::json_int(v, "entry_count")};
        if (const auto bs = meta.find("build_stats"); bs != meta.end() && bs->is_object())
            build_stats_ = IndexStats{common::json_int(*bs, "total_entries"), common::json_int(*bs, "total_keywords"),
                                      common::json_int(*bs, "total_super_keys"), common::json_int(*bs, "total_shards"),
                                      common::json_int(*bs, "disk_bytes"),
                                      bs->value("build_time_sec", Json(0.0)).is_number() ? (*bs)["build_time_sec"].get<double>() : 0.0};

        const Json kw = read_cbor_file(d / "keyword_index.pkl");
        if (!kw.is_object() || !kw.contains("keywords") || !kw["keywords"].is_object())
            throw std::runtime_error("keyword_index.pkl holds no keyword map");
        for (const auto& [k, ids] : kw["keywords"].items()) keyword_index_[k] = ids_from(ids, "keyword_index.pkl");
        // An alias is kept only if the keyword it points to has an array, so the keywords must be
        // read first.
        if (const auto al = kw.find("aliases"); al != kw.end() && al->is_object())
            for (const auto& [k, v] : al->items())
                if (v.is_string() && keyword_index_.count(v.get<std::string>())) aliases_[k] = v.get<std::string>();
        // A missing domain file leaves the domain index empty, whereas one that holds no map fails
        // the load.
        if (fs::exists(d / "domain_index.pkl")) {
            const Json dom = read_cbor_file(d / "domain_index.pkl");
            if (!dom.is_object()) throw std::runtime_error("domain_index.pkl holds no map");
            for (const auto& [k, ids] : dom.items()) domain_index_[k] = ids_from(ids, "domain_index.pkl");
        }
        // Both calls take total_, so it must be set before the arrays are decoded.
        offsets_ = decode_array<std::uint64_t>(read_file_bytes(d / "offsets.npy"), total_, "offsets.npy");
        lengths_ = decode_array<std::uint32_t>(read_file_bytes(d / "lengths.npy"), total_, "lengths.npy");
        // Rounds up: if a shard held 1000 entries, 2500 entries would give 3499 / 1000 = 3 shards.
        // The count in meta.pkl can lower this number but not raise it.
        shard_count_ = (total_ + SHARD_SIZE - 1) / SHARD_SIZE;
        if (const auto sc = meta.find("shard_count"); sc != meta.end() && sc->is_number_unsigned())
            shard_count_ = std::min<std::size_t>(shard_count_, sc->get<std::size_t>());
        // Must come before the loop, as shard_path() builds on dir_. Later work then uses the
        // directory that was loaded.
        dir_ = d;
        for (std::size_t s = 0; s < shard_count_; ++s) {
            std::error_code ec;
            const auto size = fs::file_size(shard_path(s), ec);
            // A shard whose size cannot be read is entered as size 0 instead of failing the load,
            // which keeps the positions in line with the shard numbers.
            shard_sizes_.push_back(ec ? 0 : size);
        }
    } catch (const std::exception& e) {
        // Drops the half-filled maps before the error goes out, so the caller does not see a
        // partly loaded index.
        reset();
        throw std::runtime_error(std::string("CompressedKeyIndex at ") + d.string() + " is damaged: " + e.what());
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    compressed_index_log().info("CompressedKeyIndex loaded: {} entries, {} keywords, {} shards in {:.1f}s",
                                total_, keyword_index_.size(), shard_count_, secs);
    loaded_ = true;
    return true;
}

}  // namespace pipeline::brain::v2::store
