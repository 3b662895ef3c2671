#pragma once
// Small helpers shared by the fuzz targets: the input as text, and a scratch folder per process for the
// readers that take a file path.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velk_fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process's own, made on first use and removed when the process exits normally.
inline const std::filesystem::path& scratch_dir() {
    static const std::filesystem::path* dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velk-fuzz-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        auto* p = new std::filesystem::path(tmpl);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch_dir(), ec);
        });
        return p;
    }();
    return *dir;
}

// Writes the bytes to `name` in the scratch folder and answers its path.
inline std::filesystem::path write_scratch(const std::string& name, std::string_view bytes) {
    const auto p = scratch_dir() / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
}

}  // namespace velk_fuzz
