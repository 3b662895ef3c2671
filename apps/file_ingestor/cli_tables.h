/*
 * Keeps the bilingual usage text that run_cli prints for help, parse errors and missing arguments.
 */
#pragma once
// Fixed texts of the file ingestor's command line.

#include <string_view>

namespace apps::file_ingestor {

// Ends with its own newline, so callers add none. The tests search it for both command lines and
// the Thai heading, so rewording those breaks them.
inline constexpr std::string_view USAGE =
    "Usage / วิธีใช้:\n"
    "  file_ingestor estimate <file>\n"
    "      Estimate the file's size and how many chunks it needs\n"
    "      ประเมินขนาดไฟล์และจำนวนชิ้นที่ต้องแบ่ง\n"
    "  file_ingestor ingest <file> [--mode training|pipeline]\n"
    "      Ingest the file: \"training\" (the default) writes training records to ~/ai_brain/training_data,\n"
    "      \"pipeline\" returns the structured data\n"
    "      นำเข้าไฟล์: \"training\" (ค่าเริ่มต้น) เขียนข้อมูลฝึกลงใน ~/ai_brain/training_data,\n"
    "      \"pipeline\" ส่งคืนข้อมูลที่จัดโครงสร้างแล้ว\n"
    "Formats / รูปแบบไฟล์: .pdf .dxf .dwg .md .yaml .yml .json\n";

}  // namespace apps::file_ingestor
