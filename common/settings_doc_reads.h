#pragma once
// The settings drift check's reader of sources: which environment variables a set of C++ sources reads,
// where, and with which literal default.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace common::settings_doc {

struct DefaultValue {
    enum Kind { text, number, boolean } kind = text;
    std::string str;  // the text, or the number as written (without digit separators)
    double num = 0;
    bool flag = false;
    std::string shown() const {
        return kind == text ? "\"" + str + "\"" : kind == boolean ? (flag ? "true" : "false") : str;
    }
};

struct Read {
    std::string name, file;
    std::size_t line = 0;
    std::optional<DefaultValue> fallback;  // a literal default given in the read itself
    bool implicit = false;  // read by a library on a call of ours (libcurl, the standard library)
};

struct SourceFile {
    std::string rel;  // the path shown in messages and matched against the page's "read by" column
    std::string text;
};

// Every read of the environment in `files`; a reader whose argument cannot be followed to a name adds a line
// to `problems` instead.
std::vector<Read> find_reads(const std::vector<SourceFile>& files, std::vector<std::string>& problems);

}  // namespace common::settings_doc
