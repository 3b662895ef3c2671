// Text skeletons of the response composer, one per output format.

#include "common/text.h"
#include "pipeline/brain/v2/generate/response_composer.h"

namespace pipeline::brain::v2::generate {

// Turns a finished plan into a fill-in text whose layout depends on the format. Each case collects
// pieces in parts, and a single join at the end puts a blank line between them, so the cases do
// not add their own separators except where they want a wider gap. The plan is only read, and the
// section pointers that some cases keep stay valid because its list does not change during the
// call. Sections are expected in their final order, with the introduction first, as build_sections
// delivers them.
std::string ResponseComposer::generate_template(const CompositionPlan& plan) const {
    const auto& sections = plan.sections;
    const bool several = plan.perspectives.size() >= 2;
    // Tags appear only when the plan requires some, although each section always carries a data
    // type.
    auto prefix = [&](const Section& s) {
        return plan.required_tags.empty() ? std::string() : "[" + common::upper(value_of(s.data_type)) + "] ";
    };
    std::vector<std::string> parts;
    switch (plan.format_type) {
        case FormatType::PROSE:
            for (const auto& s : sections) {
                std::string p = prefix(s);
                if (several) p += "**" + perspective_label(s.perspective) + ":** ";
                p += "[" + s.title + ": " + s.purpose + "]";
                // A section of "moderate" depth gets no word target, because only the deeper and
                // shallower ones have a note.
                if (s.depth == "deep" || s.depth == "exhaustive") {
                    p += " (~" + std::to_string(s.target_words) + " คำ, ลงรายละเอียด)";
                } else if (s.depth == "shallow") {
                    p += " (~" + std::to_string(s.target_words) + " คำ, กระชับ)";
                }
                parts.push_back(std::move(p));
            }
            break;
        case FormatType::LIST: {
            const Section* intro = nullptr;
            std::vector<const Section*> items;
            for (const auto& s : sections) {
                // Relies on the numbering from build_sections: order defaults to 0, so sections
                // that were never numbered would all count as introductions and leave the list
                // empty. Only the first introduction is kept.
                const bool is_intro = s.purpose.find("intro") != std::string::npos || s.order == 0;
                if (is_intro && !intro) intro = &s;
                if (!is_intro) items.push_back(&s);
            }
            if (intro) parts.push_back("[บทนำ: " + intro->title + "]");
            for (std::size_t i = 0; i < items.size(); ++i) {
                parts.push_back(std::to_string(i + 1) + ". " + prefix(*items[i]) + items[i]->title + " -- " +
                                items[i]->purpose);
            }
            // The total covers the numbered items without the introduction. Two topics with one
            // perspective give four sections, so the items run from 1 to 3, the closing section
            // included. The leading line break widens the gap before this line.
            parts.push_back("\n[สรุป: รวม " + std::to_string(items.size()) + " รายการ]");
            break;
        }
        case FormatType::TABLE: {
            std::vector<std::string> headers{"หัวข้อ"};
            if (several) {
                for (const auto& p : plan.perspectives) headers.push_back(perspective_label(p));
            } else {
                headers.insert(headers.end(), {"รายละเอียด", "หมายเหตุ"});
            }
            auto row = [](const std::vector<std::string>& cells) {
                return "| " + common::join(cells, " | ") + " |";
            };
            parts.push_back(row(headers));
            // The separator row needs as many cells as the header row, so both take their size
            // from headers: one column more than the perspectives, or three when there are fewer
            // than two.
            parts.push_back(row(std::vector<std::string>(headers.size(), "---")));
            for (const auto& s : sections) {
                std::vector<std::string> cells{s.title};
                // Only the title is known, so the remaining cells are filled with a placeholder up
                // to the header width.
                cells.resize(headers.size(), "[...]");
                parts.push_back(row(cells));
            }
            break;
        }
        case FormatType::STEPS:
            // The introduction and the summary are numbered as steps too.
            for (std::size_t i = 0; i < sections.size(); ++i) {
                const Section& s = sections[i];
                std::string p =
                    std::to_string(i + 1) + ". " + prefix(s) + "**" + s.title + "** -- " + s.purpose;
                if (s.depth != "moderate") p += " (" + s.depth + ")";
                parts.push_back(std::move(p));
            }
            break;
        case FormatType::COMPARISON: {
            const std::size_t n = sections.size();
            std::vector<const Section*> side1, side2, analysis;
            // The last section becomes the analysis and the others are split at n / 2. Five
            // sections give two, two and one; four give two, one and one. With fewer than three
            // there is no analysis, and each side gets at most one section.
            if (n >= 3) {
                for (std::size_t i = 0; i < n; ++i) {
                    if (i < n / 2)
                        side1.push_back(&sections[i]);
                    else if (i + 1 < n)
                        side2.push_back(&sections[i]);
                    else
                        analysis.push_back(&sections[i]);
                }
            } else {
                if (n >= 1) side1.push_back(&sections[0]);
                if (n >= 2) side2.push_back(&sections[1]);
            }
            // Both side headers are written even when their list is empty, so the outline keeps
            // its shape.
            auto side = [&](const char* header, const std::vector<const Section*>& list) {
                parts.emplace_back(header);
                for (const Section* s : list) parts.push_back("- " + s->title + ": " + s->purpose);
            };
            side("### ด้านที่ 1", side1);
            side("### ด้านที่ 2", side2);
            if (!analysis.empty()) side("### วิเคราะห์เปรียบเทียบ", analysis);
            break;
        }
        case FormatType::QA:
            for (const auto& s : sections) {
                parts.push_back("**Q:** " + s.title);
                parts.push_back("**A:** " + prefix(s) + "[" + s.purpose + "]");
                // The empty piece makes the final join leave a wider gap between one pair and the
                // next than between a question and its answer.
                parts.emplace_back("");
            }
            break;
        case FormatType::SUMMARY:
            // The first section supplies the headline and the rest become bullets, so an empty
            // plan must be caught before index 0 is read; it yields an empty text.
            if (!sections.empty()) {
                parts.push_back("**สรุป:** " + prefix(sections[0]) + "[" + sections[0].title + "]");
                for (std::size_t i = 1; i < sections.size(); ++i) {
                    parts.push_back("- " + sections[i].title + ": " + sections[i].purpose);
                }
            }
            break;
    }
    return common::join(parts, "\n\n");
}

}  // namespace pipeline::brain::v2::generate
