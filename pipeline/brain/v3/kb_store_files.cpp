// The knowledge store's files: the knowledge memory (parsed as a stream), the core facts, and the index
// cache with its source key and checksum.
//
// Cache layout (native byte order; only this store reads it): the 8-byte magic "VKBIDX02", the source key
// (u8 present, u64 size, i64 modification time in ns, u64 word-cutter dictionary size), the entries
// (u32 count; id, text, answer, domain), the ids the index refers to (u32 count; id), the inverted index
// (u32 count; word, u32 count, u32 id numbers), the inverse document frequencies (u32 count; word, f64),
// then the SHA-256 of everything before it. Strings are a u32 byte length and the bytes.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "common/fs.h"
#include "common/hash.h"
#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"
#include "pipeline/brain/v3/kb_store.h"

namespace pipeline::brain::v3 {

namespace {

spdlog::logger& kb_store_files_log() { return common::logger("pipeline.brain.v3.kb_store"); }

// load_cache compares these bytes before anything else, so a cache that starts differently is
// refused and rebuilt rather than read with the wrong layout.
constexpr std::string_view CACHE_MAGIC = "VKBIDX02";

// A read-only mapping of a whole file; an empty file maps to no bytes.
class MappedFile {
  public:
    // A destructor does not run when its constructor throws, so each failure after open closes the
    // descriptor itself. The mapping outlives the descriptor, which is why the success path closes
    // it too.
    explicit MappedFile(const std::filesystem::path& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error(std::string("cannot open: ") + std::strerror(errno));
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw std::runtime_error("not a readable file");
        }
        size_ = static_cast<std::size_t>(st.st_size);
        // mmap refuses a length of zero, so an empty file keeps a null data_, which the destructor
        // then leaves alone.
        if (size_ > 0) {
            void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (p == MAP_FAILED) {
                ::close(fd);
                throw std::runtime_error(std::string("cannot map: ") + std::strerror(errno));
            }
            ::madvise(p, size_, MADV_SEQUENTIAL);
            data_ = static_cast<const char*>(p);
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

// A JSON value as the store's text: strings as they are, null as nothing, other values in their
// JSON form (booleans as "True"/"False", as the knowledge files' writers print them).
std::string as_text(const common::Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_number_float()) return common::float_text(v.get<double>());
    // Integers, lists and maps end up here: 12 becomes "12" and a list its JSON text. Without
    // ASCII escaping, Thai characters stay as they are and can be cut into words.
    return common::dumps(v, {.ensure_ascii = false});
}

// F_COUNT sizes the Fields array and the name table, so real fields must come before it. F_NONE
// lies past the end of the array and must never be used as an index.
enum Field { F_TITLE, F_QUESTION, F_PROBLEM, F_ANSWER, F_A, F_SUBJECT, F_PROBLEM_ID, F_COUNT, F_NONE };
using Fields = std::array<std::optional<common::Json>, F_COUNT>;

Field field_of(const std::string& key) {
    static const std::array<std::pair<std::string_view, Field>, F_COUNT> names = {{
        {"title", F_TITLE},
        {"question", F_QUESTION},
        {"problem", F_PROBLEM},
        {"answer", F_ANSWER},
        {"a", F_A},
        {"subject", F_SUBJECT},
        {"problem_id", F_PROBLEM_ID},
    }};
    for (const auto& [name, f] : names) {
        if (key == name) return f;
    }
    return F_NONE;
}

// An absent field and a null one both give an empty string here; callers that must tell them apart
// test the optional itself.
std::string field_text(const Fields& fields, Field f) {
    return fields[f] ? as_text(*fields[f]) : std::string();
}

// Streams a knowledge file (a map of id to entry, or a list of entries keyed by "problem_id", else
// "title", else "entry_<n>") and hands each entry's interesting fields to `on_entry`; everything else is
// skipped without being built.
class KnowledgeSax final : public nlohmann::json_sax<common::Json> {
  public:
    using OnEntry = std::function<void(const std::string& id, const Fields& fields)>;
    explicit KnowledgeSax(OnEntry on_entry) : on_entry_(std::move(on_entry)) {}

    // Scalars nobody reads are dropped before a value is even built.
    bool null() override { return !wanted() || value(common::Json(nullptr)); }
    bool boolean(bool v) override { return !wanted() || value(common::Json(v)); }
    bool number_integer(number_integer_t v) override { return !wanted() || value(common::Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return !wanted() || value(common::Json(v)); }
    bool number_float(number_float_t v, const string_t&) override {
        return !wanted() || value(common::Json(v));
    }
    bool string(string_t& v) override { return !wanted() || value(common::Json(std::move(v))); }
    bool binary(binary_t&) override { return !wanted() || value(common::Json()); }
    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    // A key's meaning depends on where the parser stands: inside a captured value it belongs to
    // that value, at depth 1 it is the entry's id, at depth 2 it selects the field. Checking skip_
    // and capture_ first keeps a nested "title" from being taken for the entry's own.
    bool key(string_t& k) override {
        if (skip_ > 0) return true;
        if (!capture_.empty()) {
            capture_key_ = std::move(k);
        } else if (depth_ == 1) {
            top_key_ = std::move(k);
        } else if (depth_ == 2) {
            field_ = field_of(k);
        }
        return true;
    }
    // Returning false ends the parse and makes sax_parse report failure; the message is kept for
    // the log line in set_aside.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error_ = e.what();
        return false;
    }

    const std::string& error() const { return error_; }
    bool top_was_container() const { return top_container_; }

  private:
    bool wanted() const { return skip_ == 0 && (!capture_.empty() || (depth_ == 2 && field_ != F_NONE)); }
    // Sorts each opening bracket into one of four cases: top container, entry, captured field
    // value, or skipped. In {"e1": {"title": "T", "answer": {"x": [1]}, "tags": [2]}} the outer
    // brace sets depth_ 1 and the brace after "e1" sets 2. The value of "answer" is captured with
    // its inner list, while "tags" is no known field, so skip_ goes to 1 and back to 0 at its end.
    bool open(bool is_object) {
        if (skip_ > 0) {
            ++skip_;
            return true;
        }
        if (!capture_.empty()) {
            // capture_ points into the tree under captured_. A parent gains no further children
            // while one of its containers is still open, so these pointers stay valid until they
            // are popped.
            capture_.push_back(&add(is_object ? common::Json::object() : common::Json::array()));
            return true;
        }
        if (depth_ == 0) {
            depth_ = 1;
            top_container_ = true;
            top_is_object_ = is_object;
        } else if (depth_ == 1 && is_object) {
            depth_ = 2;
            fields_ = Fields{};
            field_ = F_NONE;
        } else if (depth_ == 2 && field_ != F_NONE) {
            captured_ = is_object ? common::Json::object() : common::Json::array();
            capture_.push_back(&captured_);
        } else {
            skip_ = 1;  // not an entry, or a field nobody reads
        }
        return true;
    }
    // Tests the states in the same order as open, so each closing bracket undoes what its opening
    // one did. A captured value moves into its field only when its outermost bracket closes.
    bool close() {
        if (skip_ > 0) {
            if (--skip_ == 0 && depth_ == 2) field_ = F_NONE;
            return true;
        }
        if (!capture_.empty()) {
            capture_.pop_back();
            if (capture_.empty()) {
                fields_[field_] = std::move(captured_);
                field_ = F_NONE;
            }
            return true;
        }
        if (depth_ == 2) {
            emit();
            depth_ = 1;
        } else if (depth_ == 1) {
            depth_ = 0;
        }
        return true;
    }
    // Clearing field_ after use means each value needs its own key. When a field is repeated
    // within an entry, the last value wins.
    bool value(common::Json v) {
        if (skip_ > 0) return true;
        if (!capture_.empty()) {
            add(std::move(v));
        } else if (depth_ == 2 && field_ != F_NONE) {
            fields_[field_] = std::move(v);
            field_ = F_NONE;
        }
        return true;  // a scalar at the top or as a top-level value is no entry
    }
    // Attaches a value to the innermost open container and returns the stored copy, so that open
    // can descend into it. For a map the key must still be the one just read, since deeper keys
    // overwrite capture_key_.
    common::Json& add(common::Json v) {
        common::Json& top = *capture_.back();
        if (top.is_object()) {
            top[capture_key_] = std::move(v);
            return top[capture_key_];
        }
        top.push_back(std::move(v));
        return top.back();
    }
    void emit() {
        std::string id;
        if (top_is_object_) {
            id = top_key_;
        } else {
            id = field_text(fields_, F_PROBLEM_ID);
            if (id.empty()) id = field_text(fields_, F_TITLE);
            // taken_ counts every object in the list, including those that have an id of their
            // own, but not items that are no objects. In [{"title": "A"}, 5, {"question": "Q"}]
            // the last one becomes "entry_1".
            if (id.empty()) id = "entry_" + std::to_string(taken_);
            ++taken_;
        }
        on_entry_(id, fields_);
    }

    OnEntry on_entry_;
    int depth_ = 0;  // 1 inside the top container, 2 inside an entry
    int skip_ = 0;   // depth of a container being skipped
    bool top_container_ = false;
    bool top_is_object_ = false;
    std::string top_key_;
    std::size_t taken_ = 0;
    Fields fields_;
    Field field_ = F_NONE;
    common::Json captured_;
    std::vector<common::Json*> capture_;
    std::string capture_key_;
    std::string error_;
};

// Both outcomes are only logged, so a file that cannot be renamed does not stop the load either.
void set_aside(const std::filesystem::path& path, const std::string& error) {
    try {
        const auto aside = common::move_aside(path);
        kb_store_files_log().error(
            "KBStore: {} cannot be parsed ({}); set aside as {}, building from the rest", path.string(),
            error, aside.string());
    } catch (const std::exception& e) {
        kb_store_files_log().error(
            "KBStore: {} cannot be parsed ({}) nor set aside ({}); building from the rest", path.string(),
            error, e.what());
    }
}

// Appends the cache's binary fields.
struct Writer {
    std::string out;
    // Copies the value's bytes as they lie in memory, so it suits plain numbers only. The type
    // passed fixes the width on disk and must match the type given to Reader::raw.
    template <typename T>
    void raw(T v) {
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    void str(std::string_view s) {
        raw(static_cast<uint32_t>(s.size()));
        out.append(s);
    }
};

// Reads the cache's binary fields; every read is checked against the bytes left.
struct Reader {
    const char* p;
    const char* end;
    template <typename T>
    T raw() {
        // Compares sizes with the bytes left instead of forming p + size, which for a large size
        // would point outside the buffer.
        if (static_cast<std::size_t>(end - p) < sizeof(T)) throw std::runtime_error("truncated");
        T v;
        // Strings of varying length leave later numbers at unaligned positions, so the value is
        // copied out rather than read through a cast pointer.
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
        return v;
    }
    std::string str() {
        const auto n = raw<uint32_t>();
        if (static_cast<std::size_t>(end - p) < n) throw std::runtime_error("string runs past the end");
        std::string s(p, n);
        p += n;
        return s;
    }
    // A count of items of at least `min_item` bytes each, which must fit in what is left.
    uint32_t count(std::size_t min_item) {
        const auto n = raw<uint32_t>();
        // Bounds the count before the caller allocates or loops on it. With 100 bytes left and
        // items of at least 16 bytes, 100 / 16 = 6 items pass and 7 throw. Dividing avoids the
        // overflow that multiplying the count could bring.
        if (static_cast<std::size_t>(end - p) / min_item < n) throw std::runtime_error("count too large");
        return n;
    }
};

}  // namespace

// Describes what an index was built from; load_cache accepts a cache only if all four fields are
// equal. The defaults stand for a missing knowledge file. Core facts have no part in it because
// they are read anew on every load.
struct KBStore::SourceKey {
    uint8_t present = 0;
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    uint64_t cutter_words = 0;
    bool operator==(const SourceKey&) const = default;
};

KBStore::SourceKey KBStore::source_key() {
    SourceKey key;
    struct stat st {};
    const auto path = data_dir_ / KNOWLEDGE_MEMORY_FILE;
    if (::stat(path.c_str(), &st) == 0) {
        key.present = 1;
        key.size = static_cast<uint64_t>(st.st_size);
        // Seconds and nanoseconds are joined into one number: 5 s and 20 ns give 5000000020.
        key.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    // Words are cut with the cutter's dictionary: a different dictionary means a different index.
    v2::store::ThaiWordCutter* c = cutter();
    // Zero marks an index whose words were cut without the cutter, so such a cache no longer
    // matches once a cutter with a dictionary is available.
    key.cutter_words = c ? c->dict_size() : 0;
    return key;
}

// Replaces entries_ only after the whole file has parsed. Every early return leaves it as load
// left it, which is empty, and the load goes on with the core facts.
void KBStore::read_knowledge_memory() {
    const auto path = data_dir_ / KNOWLEDGE_MEMORY_FILE;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    std::unique_ptr<MappedFile> file;
    try {
        file = std::make_unique<MappedFile>(path);
    } catch (const std::exception& e) {
        kb_store_files_log().warn("KBStore: cannot read {}: {}", path.string(), e.what());
        return;
    }
    if (file->size() == 0) {
        kb_store_files_log().warn("KBStore: {} is empty", path.string());
        return;
    }
    // Collects into a local map because an error can come late in the file, after many entries
    // were already handed over; those are then dropped together.
    KBEntryMap parsed;
    KnowledgeSax sax([&parsed](const std::string& id, const Fields& f) {
        // "problem" is used only when "question" is absent; a null or empty question blocks it.
        // Title "Pump" with question "Leak?" gives the text "Pump Leak?", and strip removes the
        // joining space when either half is empty.
        const std::string question = f[F_QUESTION] ? as_text(*f[F_QUESTION]) : field_text(f, F_PROBLEM);
        std::string text = common::strip(field_text(f, F_TITLE) + " " + question);
        std::string answer = field_text(f, F_ANSWER);
        if (answer.empty()) answer = field_text(f, F_A);
        if (text.empty() || answer.empty()) {
            parsed.erase(id);  // a later entry of the same id replaces the earlier one, even when empty
            return;
        }
        // The lengths count code points, not bytes, so multi-byte Thai text is not split inside a
        // character. Replacing an id keeps its first position in the order, but one erased in
        // between moves to the end.
        parsed.put(id, KBEntry{common::cp_prefix(text, KB_TEXT_CHARS),
                               common::cp_prefix(answer, KB_ANSWER_CHARS), field_text(f, F_SUBJECT)});
    });
    const bool ok = common::Json::sax_parse(file->data(), file->data() + file->size(), &sax);
    // Unmaps the file before it may be renamed; the parsed entries own their strings and do not
    // need the mapping.
    file.reset();
    if (!ok) {
        set_aside(path, sax.error());
        return;
    }
    // Valid JSON such as a bare 42 parses without error but yields no entries. It earns a warning,
    // and the file stays where it is.
    if (!sax.top_was_container())
        kb_store_files_log().warn("KBStore: {} holds no map of entries", path.string());
    entries_ = std::move(parsed);
}

void KBStore::read_core_facts() {
    // Both maps are emptied together, even when the file turns out to be missing, so that neither
    // holds an id the other lacks.
    core_facts_.clear();
    fact_index_.clear();
    const auto path = data_dir_ / CORE_FACTS_FILE;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    auto text = common::read_text(path);
    if (!text) {
        kb_store_files_log().warn("KBStore: cannot read {}", path.string());
        return;
    }
    common::Json data;
    try {
        data = common::parse_json(*text);
    } catch (const std::exception& e) {
        set_aside(path, e.what());
        return;
    }
    auto domain_of = [](const common::Json& item) {
        std::string d = item.contains("subject") ? as_text(item["subject"]) : std::string();
        return d.empty() ? std::string("core") : d;
    };
    if (data.is_array()) {
        for (std::size_t i = 0; i < data.size(); ++i) {
            const auto& item = data[i];
            if (!item.is_object()) continue;
            std::string q = item.contains("question") ? as_text(item["question"]) : "";
            std::string a = item.contains("answer") ? as_text(item["answer"]) : "";
            if (q.empty() || a.empty()) continue;
            // The id uses the position in the list, counting skipped items too: if item 1 has no
            // answer, item 2 is still "cf_2". Unlike run-time facts, these are stored uncut.
            put_core_fact("cf_" + std::to_string(i), KBEntry{std::move(q), std::move(a), domain_of(item)});
        }
    } else if (data.is_object()) {
        for (const auto& [key, item] : data.items()) {
            if (!item.is_object()) continue;
            std::string q = item.contains("question") ? as_text(item["question"]) : "";
            // In a map the key can serve as the question, so a fact there needs only an answer; in
            // a list both are required.
            if (q.empty()) q = key;
            std::string a = item.contains("answer") ? as_text(item["answer"]) : "";
            if (a.empty()) continue;
            put_core_fact("cf_" + key, KBEntry{std::move(q), std::move(a), domain_of(item)});
        }
    } else {
        kb_store_files_log().warn("KBStore: {} holds neither a list nor a map of facts", path.string());
    }
}

// Checks the magic, the checksum and then the source key before decoding the rest, in the exact
// field order save_cache writes. False tells load to build from the data files. Corruption is
// reported by throwing to the handler below, while a mere key mismatch is ordinary and returns
// directly.
bool KBStore::load_cache() {
    const auto path = cache_path();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return false;
    try {
        MappedFile file(path);
        // The last 32 bytes are the SHA-256 digest, so a 1000-byte file has a body of 968. A
        // shorter file gets a body of 0 and fails the next test before its data is touched.
        const std::size_t body = file.size() < 32 ? 0 : file.size() - 32;
        if (body < CACHE_MAGIC.size() || std::string_view(file.data(), CACHE_MAGIC.size()) != CACHE_MAGIC) {
            throw std::runtime_error("not an index cache");
        }
        if (common::sha256(std::string_view(file.data(), body)) != std::string_view(file.data() + body, 32)) {
            throw std::runtime_error("checksum mismatch");
        }
        Reader r{file.data() + CACHE_MAGIC.size(), file.data() + body};
        SourceKey stored;
        stored.present = r.raw<uint8_t>();
        stored.size = r.raw<uint64_t>();
        stored.mtime_ns = r.raw<int64_t>();
        stored.cutter_words = r.raw<uint64_t>();
        if (!(stored == source_key())) {
            kb_store_files_log().info("KBStore cache outdated — rebuilding");
            return false;
        }
        // Everything is decoded into locals and moved into the members only after the last check,
        // so a failure halfway leaves the store unchanged for the rebuild.
        KBEntryMap entries;
        // The minimum sizes follow from the layout with empty strings: four length prefixes make
        // 16 bytes for an entry, one makes 4 for an id, a prefix and a list count make 8 for a
        // word's list, and a prefix and a double make 12 for a weight.
        for (uint32_t n = r.count(16); n > 0; --n) {
            std::string id = r.str();
            KBEntry e;
            e.text = r.str();
            e.answer = r.str();
            e.domain = r.str();
            entries.put(id, std::move(e));
        }
        std::vector<std::string> doc_ids;
        std::unordered_map<std::string, uint32_t> doc_numbers;
        for (uint32_t n = r.count(4); n > 0; --n) {
            std::string id = r.str();
            // A document's number is its position in this table, so the order must be kept. A
            // repeated id would leave two numbers for one document.
            if (!doc_numbers.emplace(id, static_cast<uint32_t>(doc_ids.size())).second) {
                throw std::runtime_error("duplicate id in the index");
            }
            doc_ids.push_back(std::move(id));
        }
        std::unordered_map<std::string, std::vector<uint32_t>> inverted;
        for (uint32_t n = r.count(8); n > 0; --n) {
            std::string word = r.str();
            std::vector<uint32_t> ids(r.count(4));
            for (auto& d : ids) {
                d = r.raw<uint32_t>();
                // index_ids uses these numbers to index doc_ids_ without a check of its own, so
                // the bound is enforced here.
                if (d >= doc_ids.size()) throw std::runtime_error("index refers past the id table");
            }
            inverted[std::move(word)] = std::move(ids);
        }
        std::unordered_map<std::string, double> idf;
        for (uint32_t n = r.count(12); n > 0; --n) {
            std::string word = r.str();
            idf[std::move(word)] = r.raw<double>();
        }
        if (r.p != r.end) throw std::runtime_error("trailing bytes");
        entries_ = std::move(entries);
        doc_ids_ = std::move(doc_ids);
        doc_numbers_ = std::move(doc_numbers);
        inverted_ = std::move(inverted);
        idf_ = std::move(idf);
    } catch (const std::exception& e) {
        kb_store_files_log().warn("KBStore cache load failed: {} — rebuilding", e.what());
        return false;
    }
    // The cache holds no core facts, so their own file is read here as well; edits to it take
    // effect without a rebuild of the index.
    read_core_facts();
    return true;
}

void KBStore::save_cache() {
    const auto path = cache_path();
    try {
        // Taken after the files were read, so a knowledge file that was set aside counts as
        // absent. The next start, finding no such file, then accepts this cache.
        const SourceKey key = source_key();
        Writer w;
        w.out.append(CACHE_MAGIC);
        w.raw(key.present);
        w.raw(key.size);
        w.raw(key.mtime_ns);
        w.raw(key.cutter_words);
        w.raw(static_cast<uint32_t>(entries_.size()));
        for (const auto& id : entries_.ids()) {
            const KBEntry& e = *entries_.find(id);
            w.str(id);
            w.str(e.text);
            w.str(e.answer);
            w.str(e.domain);
        }
        w.raw(static_cast<uint32_t>(doc_ids_.size()));
        for (const auto& id : doc_ids_) w.str(id);
        w.raw(static_cast<uint32_t>(inverted_.size()));
        // The hash map's order is arbitrary, so two saves of the same index may differ in bytes;
        // loading does not depend on it. The order inside each list is kept.
        for (const auto& [word, ids] : inverted_) {
            w.str(word);
            w.raw(static_cast<uint32_t>(ids.size()));
            w.out.append(reinterpret_cast<const char*>(ids.data()), ids.size() * sizeof(uint32_t));
        }
        w.raw(static_cast<uint32_t>(idf_.size()));
        for (const auto& [word, value] : idf_) {
            w.str(word);
            w.raw(value);
        }
        // The digest is computed over the buffer before it is appended, so it covers the magic and
        // all fields but not itself, just as load_cache checks it.
        w.out += common::sha256(w.out);
        // Mode 0600 limits the file to its owner, since it carries the text of the entries. If the
        // write throws, the handler only logs it and the store in memory stays usable.
        common::write_atomic(path, w.out, 0600);
        kb_store_files_log().info("KBStore cache saved → {}", path.string());
    } catch (const std::exception& e) {
        kb_store_files_log().warn("KBStore cache save failed: {}", e.what());
    }
}

}  // namespace pipeline::brain::v3
