#include "pipeline/brain/v2/store/computation_record.h"

#include <algorithm>

#include "common/text.h"

namespace pipeline::brain::v2::store {

namespace {

thread_local ComputationRecord* innermost_record = nullptr;

// A code point as the ASCII digit it writes, or 0.
char computation_digit(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<char>('0' + (c - U'0'));
    if (c >= U'๐' && c <= U'๙') return static_cast<char>('0' + (c - U'๐'));
    if (c == U'⁰') return '0';
    if (c == U'¹') return '1';
    if (c == U'²') return '2';
    if (c == U'³') return '3';
    if (c >= U'⁴' && c <= U'⁹') return static_cast<char>('4' + (c - U'⁴'));
    return 0;
}

// "007" as "7", "2.50" as "2.5", "3." as "3".
std::string computation_normal(std::string digits) {
    if (digits.find('.') != std::string::npos) {
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        if (!digits.empty() && digits.back() == '.') digits.pop_back();
    }
    const std::size_t dot = digits.find('.');
    const std::size_t int_end = dot == std::string::npos ? digits.size() : dot;
    std::size_t lead = 0;
    while (lead + 1 < int_end && digits[lead] == '0') ++lead;
    digits.erase(0, lead);
    return digits.empty() ? "0" : digits;
}

}  // namespace

std::vector<MessageNumber> message_number_places(std::string_view text) {
    const std::u32string cps = common::to_u32(text);
    const auto digit = [&](std::size_t k) { return k < cps.size() && computation_digit(cps[k]) != 0; };
    std::vector<MessageNumber> out;
    std::size_t i = 0;
    while (i < cps.size()) {
        if (!digit(i)) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        std::string n;
        while (i < cps.size()) {
            if (digit(i)) {
                n.push_back(computation_digit(cps[i++]));
            } else if (cps[i] == U',' && digit(i + 1) && digit(i + 2) && digit(i + 3) && !digit(i + 4)) {
                ++i;  // a thousands separator: "1,000"
            } else if (cps[i] == U'.' && digit(i + 1) && n.find('.') == std::string::npos) {
                n.push_back('.');
                ++i;
            } else {
                break;
            }
        }
        out.push_back({computation_normal(std::move(n)), start});
    }
    return out;
}

std::string normal_number(std::string_view text) {
    const std::vector<MessageNumber> found = message_number_places(text);
    return found.empty() ? std::string() : found.front().text;
}

ComputationRecord::ComputationRecord() : outer_(innermost_record) { innermost_record = this; }

ComputationRecord::~ComputationRecord() { innermost_record = outer_; }

void ComputationRecord::restart() {
    operands_.clear();
    operations_.clear();
    set_aside_.clear();
    rest_reason_.clear();
}

ReplyProvenance ComputationRecord::provenance(std::string_view message, std::string value,
                                              std::string value_kind) const {
    ReplyProvenance p = ReplyProvenance::computed(operands_, operations_, std::move(value), std::move(value_kind));
    p.set_aside = set_aside_;
    // Each operand takes the first occurrence of its number not yet taken; a number read twice keeps the
    // place it had. The places are given only when every operand has one.
    const std::vector<MessageNumber> numbers = message_number_places(message);
    std::vector<bool> taken(numbers.size(), false);
    std::vector<std::size_t> places;
    for (const std::string& op : operands_) {
        const std::string n = normal_number(op);
        std::size_t found = numbers.size();
        for (std::size_t k = 0; k < numbers.size() && !n.empty(); ++k) {
            if (!taken[k] && numbers[k].text == n) {
                found = k;
                break;
            }
        }
        if (found == numbers.size()) {
            for (std::size_t k = 0; k < numbers.size() && !n.empty(); ++k)
                if (numbers[k].text == n) found = k;
            if (found == numbers.size()) {
                places.clear();
                break;
            }
        }
        taken[found] = true;
        places.push_back(numbers[found].place);
    }
    if (places.size() == operands_.size()) p.operand_places = std::move(places);
    if (!rest_reason_.empty()) {
        for (std::size_t k = 0; k < numbers.size(); ++k)
            if (!taken[k]) p.set_aside.push_back({numbers[k].text, rest_reason_});
    }
    return p;
}

void note_operand(std::string_view text) {
    if (innermost_record) innermost_record->operands_.emplace_back(text);
}

void note_operation(std::string_view op) {
    if (innermost_record) innermost_record->operations_.emplace_back(op);
}

void note_set_aside(std::string_view text, std::string_view reason) {
    if (innermost_record && !reason.empty())
        innermost_record->set_aside_.push_back({std::string(text), std::string(reason)});
}

void note_rest_set_aside(std::string_view reason) {
    if (innermost_record && !reason.empty()) innermost_record->rest_reason_ = std::string(reason);
}

void restart_computation_record() {
    if (innermost_record) innermost_record->restart();
}

}  // namespace pipeline::brain::v2::store
