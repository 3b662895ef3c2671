/*
 * Holds the heads is_no_data_reply matches as prefixes; each therefore covers longer replies that
 * start with it.
 */
#include "pipeline/brain/v2/reasoning/no_data_reply.h"

namespace pipeline::brain::v2::reasoning {

const std::array<std::string_view, 5> NO_DATA_REPLY_HEADS = {
    "ขออภัยครับ ผมยังไม่มีข้อมูล",
    "ผมยังไม่มีข้อมูล",
    "ยังไม่มีข้อมูล",
    "ยังไม่มีความรู้เรื่อง",
    "ยังไม่พบข้อมูล",
};

}  // namespace pipeline::brain::v2::reasoning
