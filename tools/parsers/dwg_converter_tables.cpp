/*
 * Holds the per-platform install paths that the converter lookup falls back on after the search
 * path, and the text of the install notice. The preprocessor picks one set of paths, macOS or the
 * rest, while the notice is shared by both.
 */
#include "tools/parsers/dwg_converter_tables.h"

namespace tools::parsers {

#if defined(__APPLE__)
// The empty last entry fills the array to the size of 3 declared for both platforms;
// find_program() skips it.
const std::array<std::string_view, 3> ODA_PLACES = {
    "/Applications/ODAFileConverter.app/Contents/MacOS/ODAFileConverter",
    "~/Applications/ODAFileConverter.app/Contents/MacOS/ODAFileConverter",
    "",
};
const std::array<std::string_view, 2> LIBRECAD_PLACES = {
    "/Applications/LibreCAD.app/Contents/MacOS/LibreCAD",
    "~/Applications/LibreCAD.app/Contents/MacOS/LibreCAD",
};
const std::array<std::string_view, 1> QCAD_PLACES = {
    "/Applications/QCAD.app/Contents/MacOS/QCAD",
};
#else
const std::array<std::string_view, 3> ODA_PLACES = {
    "/usr/bin/ODAFileConverter",
    "/usr/local/bin/ODAFileConverter",
    "~/.local/bin/ODAFileConverter",
};
const std::array<std::string_view, 2> LIBRECAD_PLACES = {
    "/usr/bin/librecad",
    "/usr/local/bin/librecad",
};
const std::array<std::string_view, 1> QCAD_PLACES = {
    "/usr/bin/qcad",
};
#endif

// An empty string becomes a blank row inside the frame.
const std::array<std::string_view, 10> INSTALL_NOTICE_LINES = {
    "ไม่พบโปรแกรมแปลงไฟล์ DWG เป็น DXF",
    "",
    "เลือกได้ 3 วิธี:",
    "1. ODA File Converter (แนะนำ, ใช้ฟรี)",
    "   ดาวน์โหลด: {oda_url}",
    "2. LibreCAD (โอเพนซอร์ส)",
    "   brew install --cask librecad",
    "3. แปลงไฟล์เป็น DXF ก่อน โดยไม่ต้องติดตั้งโปรแกรมใด ๆ",
    "   - เปิดไฟล์ในโปรแกรม CAD แล้วบันทึกเป็น DXF",
    "   - หรือใช้บริการแปลงไฟล์ออนไลน์: {online_url}",
};

}  // namespace tools::parsers
