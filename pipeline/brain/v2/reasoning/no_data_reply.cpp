/*
 * Strips the text and compares its start with each head in turn, so an empty or blank text matches
 * none.
 */
#include "pipeline/brain/v2/reasoning/no_data_reply.h"

#include <string>

#include "common/text.h"

namespace pipeline::brain::v2::reasoning {

bool is_no_data_reply(std::string_view text) {
    const std::string trimmed = common::strip(text);
    for (std::string_view head : NO_DATA_REPLY_HEADS) {
        if (std::string_view(trimmed).starts_with(head)) return true;
    }
    return false;
}

}  // namespace pipeline::brain::v2::reasoning
