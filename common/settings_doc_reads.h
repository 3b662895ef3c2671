#pragma once
// The settings drift check's reader of sources: which environment variables a set of C++ sources reads,
// where, and what each read falls back to when the variable is unset.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common::settings_doc {

struct DefaultValue {
    enum Kind { text, number, boolean } kind = text;
    std::string str;  // the text, or the number as written (without digit separators)
    double num = 0;
    bool flag = false;
    std::string shown() const;
};

// What a read gives when the variable is unset, followed wherever the reader applies it: the reader's own
// argument, a constant or an expression of constants, `.value_or(...)`, a wrapper's second argument, or a
// value applied after the read (`v.empty() ? X : v`, `if (!v) v = X`, `if (v) return *v; return X;`,
// `if (!v.empty()) options.field = ...` with the field's initial value).
struct Fallback {
    enum Kind {
        none,      // nothing is applied: unset leaves the value empty (or the feature off)
        known,     // a value the check evaluated
        computed,  // something the check cannot evaluate (a call, a path, a text put together)
    } kind = none;
    DefaultValue value;
    std::string expression;  // the code of a computed fallback, blanks collapsed
};

struct Read {
    std::string name, file;
    std::size_t line = 0;
    Fallback fallback;
    bool implicit = false;  // read by a library on a call of ours (libcurl, the C library), or by a table
    bool secret_list = false;  // named by the secret list the process layer keeps from code we did not write
};

struct SourceFile {
    std::string rel;  // the path shown in messages and matched against the page's "read by" column
    std::string text;
};

// ---- the check's own tables (settings_doc_tables.cpp) ----

// A library function that reads variables of the environment when our code calls it.
struct LibraryRead {
    std::string_view call;
    std::string_view library;
    std::vector<std::string_view> names;
};
std::span<const LibraryRead> library_reads();

// A file that hands the whole environment on (`environ`): known, with the reason. Any other file that touches
// `environ` is refused, and an entry whose file no longer does is stale.
struct WholeEnvironmentReader {
    std::string_view file, why;
};
std::span<const WholeEnvironmentReader> whole_environment_readers();

// A default the code computes (a path, a call) rather than states: the read, the fallback expression the code
// has today (blanks collapsed; empty when the read itself applies none), and what the row's default column
// must say. A changed expression makes the entry stale, so a changed computed default is noticed too.
struct ComputedDefault {
    std::string_view name, file, expression, shown;
};
std::span<const ComputedDefault> computed_defaults();

// The three tables together; the real tree's by default, small ones of their own in the scratch-tree tests.
struct CheckTables {
    std::span<const LibraryRead> library;
    std::span<const WholeEnvironmentReader> whole_environment;
    std::span<const ComputedDefault> computed;
};
CheckTables real_tables();

// Every read of the environment in `files`; a reader whose argument cannot be followed to a name, and a read of
// the whole environment by a file the tables do not list, add a line to `problems` instead.
std::vector<Read> find_reads(const std::vector<SourceFile>& files, std::vector<std::string>& problems,
                             const CheckTables& tables);

}  // namespace common::settings_doc
