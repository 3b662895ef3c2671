#pragma once
// Fixed texts and places of the DWG converter.

#include <array>
#include <string_view>

namespace tools::parsers {

// Where each converter is installed by default on this platform ("~" is the user's home).
extern const std::array<std::string_view, 3> ODA_PLACES;
extern const std::array<std::string_view, 2> LIBRECAD_PLACES;
extern const std::array<std::string_view, 1> QCAD_PLACES;

// Lines of the install notice; "{oda_url}" and "{online_url}" are filled in from the settings.
extern const std::array<std::string_view, 10> INSTALL_NOTICE_LINES;

inline constexpr std::string_view DEFAULT_ODA_DOWNLOAD_URL =
    "https://www.opendesign.com/guestfiles/oda_file_converter";
inline constexpr std::string_view DEFAULT_ONLINE_CONVERTER_URL = "https://cloudconvert.com/dwg-to-dxf";

}  // namespace tools::parsers
