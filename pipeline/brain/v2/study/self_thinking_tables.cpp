/*
 * Defines the Thai fallback topics declared extern in the header; including that header gives
 * these const arrays external linkage, and their sizes belong to the declared types.
 */
#include "pipeline/brain/v2/study/self_thinking_tables.h"

namespace pipeline::brain::v2::study::tables {

const std::array<std::string_view, 16> PROBE_TOPICS = {
    "แรงโน้มถ่วง",
    "สมการเชิงเส้น",
    "ประชาธิปไตย",
    "เซลล์พืช",
    "พลังงานแสงอาทิตย์",
    "ระบบนิเวศ",
    "เศรษฐศาสตร์",
    "จิตวิทยา",
    "ดาราศาสตร์",
    "อัลกอริทึม",
    "โภชนาการ",
    "ปรัชญา",
    "ภูมิศาสตร์",
    "วรรณกรรม",
    "ดนตรี",
    "กีฬา",
};

const std::array<std::string_view, 3> ASSOCIATION_TOPICS = {
    "ความรู้ทั่วไป",
    "วิทยาศาสตร์",
    "ภาษาไทย",
};

}  // namespace pipeline::brain::v2::study::tables
