#pragma once
// DWG to DXF through an outside converter program (the ODA File Converter), run with an argument vector,
// a time-out and captured output. Conversion never throws: every problem is a failed ConversionResult.
// A converter object holds only its settings; any thread may use it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace tools::parsers {

struct ConversionResult {
    bool success = false;
    std::optional<std::string> dxf_path;
    std::optional<std::string> error;
    std::optional<std::string> converter_used;  // "ODA", "LibreCAD" or "QCAD"
    // Set when convert() made the output folder itself: the caller removes it once the DXF has been read.
    std::optional<std::string> temp_dir;
    common::Json to_dict() const;
};

// The converter's download page (VELK_ODA_DOWNLOAD_URL) and an online DWG-to-DXF service
// (VELK_DWG_ONLINE_CONVERTER_URL); both settings have public defaults.
std::string oda_download_url();
std::string online_converter_url();

class DWGConverter {
  public:
    static constexpr double DEFAULT_TIMEOUT_S = 120.0;

    // An explicit `oda_path` replaces the search for the ODA File Converter.
    explicit DWGConverter(std::optional<std::filesystem::path> oda_path = std::nullopt,
                          double timeout_s = DEFAULT_TIMEOUT_S);

    bool is_available() const;
    // A subset of "ODA", "LibreCAD", "QCAD", in that order.
    std::vector<std::string> get_available_converters() const;
    // A framed notice in Thai with the three ways to get a DXF.
    std::string get_install_instructions() const;

    ConversionResult convert(const std::filesystem::path& dwg_path,
                             std::optional<std::filesystem::path> output_dir = std::nullopt) const;

    // The ODA File Converter found, if any.
    const std::optional<std::filesystem::path>& oda_path() const { return oda_; }

  private:
    std::optional<std::filesystem::path> oda_;
    std::optional<std::filesystem::path> librecad_;
    std::optional<std::filesystem::path> qcad_;
    double timeout_s_;
};

}  // namespace tools::parsers
