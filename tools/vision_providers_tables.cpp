/*
 * Supplies the fixed data behind both kinds of provider: patterns that score a domain, tables that
 * name a type or an agent, entity patterns, and the lines of the cloud prompt. Each accessor
 * returns a reference to a static table, so callers share one copy that lasts for the whole run.
 * The local provider compiles the regex tables once and searches the substring tables directly.
 * Order is part of the data: earlier entries win ties between domains and are tried first for
 * types.
 */
#include "tools/vision_providers_tables.h"

namespace tools::vision_tables {

// One entry per line, as the tables are read and counted.
// clang-format off

namespace {

// These are regular expressions, compiled to ignore case, and each matching entry adds two points
// to the domain. The array length is a separate constant that must change with the list: too many
// entries do not compile, while too few leave empty patterns at the end, and an empty pattern
// matches any text.
constexpr std::array<std::string_view, BUILDING_KEYWORD_COUNT> BUILDING{
    "แปลน",
    R"(floor\s*plan)",
    "elevation",
    "section",
    "structural",
    "เสา",
    "คาน",
    "ฐานราก",
    "foundation",
    "beam",
    "column",
    "slab",
    "footing",
    "ผังบริเวณ",
    R"(site\s*plan)",
    "layout",
    "รูปด้าน",
    "รูปตัด",
    "detail",
    "schedule",
    R"(ชั้น\s*\d)",
    "plumbing",
    "electrical",
    "ประปา",
    "ไฟฟ้า",
    "เหล็กเสริม",
    "reinforcement",
    "rebar",
    "draftsman",
    "แบบก่อสร้าง",
};

// The two x-ray entries cover different spellings: the first needs the hyphen, the second takes
// "xray" and "x ray". Each spelling therefore scores once.
constexpr std::array<std::string_view, MEDICAL_KEYWORD_COUNT> MEDICAL{
    "x-ray",
    R"(x\s*ray)",
    R"(ct\s*scan)",
    "mri",
    "diagnosis",
    "patient",
    "โรค",
    "ยา",
    "สุขภาพ",
    "ผู้ป่วย",
    "อาการ",
    R"(lab\s*result)",
    "blood",
    "ultrasound",
    "ecg",
    "ekg",
    "medical",
    "clinical",
    "prescription",
    "ใบสั่งยา",
};

// Overlapping entries add up: "specification" also contains "spec", so that one word gives 4
// points.
constexpr std::array<std::string_view, PRODUCT_KEYWORD_COUNT> PRODUCT{
    "price",
    "ราคา",
    "brand",
    "product",
    "สินค้า",
    "packaging",
    "barcode",
    "upc",
    "sku",
    "label",
    "ingredient",
    "ส่วนประกอบ",
    "nutrition",
    "โภชนาการ",
    "warranty",
    "รับประกัน",
    "specification",
    "spec",
};

// A named chart scores twice, as "bar chart" matches both its own pattern and "chart", for 4
// points.
constexpr std::array<std::string_view, CHART_KEYWORD_COUNT> CHART{
    "axis",
    "legend",
    "graph",
    "chart",
    "%",
    "data",
    "candlestick",
    R"(bar\s*chart)",
    R"(pie\s*chart)",
    R"(line\s*chart)",
    "histogram",
    "trend",
    "volume",
    R"(moving\s*average)",
    "indicator",
    "กราฟ",
    "แผนภูมิ",
};

// One match here plus the portrait bonus in classify_domain makes 4 points, a confidence of 0.33,
// which a hint can still overrule.
constexpr std::array<std::string_view, DOCUMENT_KEYWORD_COUNT> DOCUMENT{
    "contract",
    "สัญญา",
    "invoice",
    "ใบเสร็จ",
    "form",
    "จดหมาย",
    "letter",
    "receipt",
    "ใบแจ้งหนี้",
    "ใบกำกับภาษี",
    "certificate",
    "ใบรับรอง",
    "agreement",
    "ข้อตกลง",
    "quotation",
    "ใบเสนอราคา",
    "report",
    "รายงาน",
};

// This and the next five lists choose a type after "building" has already won, so they add nothing
// to the domain score. Some words, such as "ผัง" and "โครงสร้าง", stand only here and not as
// entries of their own in BUILDING.
constexpr std::array<std::string_view, 4> FLOOR_PLAN{R"(floor\s*plan)", "แปลน", "ผัง", "layout"};
constexpr std::array<std::string_view, 2> ELEVATION{"elevation", "รูปด้าน"};
constexpr std::array<std::string_view, 2> SECTION{"section", "รูปตัด"};
constexpr std::array<std::string_view, 4> STRUCTURAL{"structural", "โครงสร้าง", "beam", "column"};
constexpr std::array<std::string_view, 2> ELECTRICAL{"electrical", "ไฟฟ้า"};
constexpr std::array<std::string_view, 3> PLUMBING{"plumbing", "สุขาภิบาล", "ประปา"};

}  // namespace

// The order decides ties in classify_domain. "general" is left out because it is the answer when
// nothing scores, not a domain that can collect points.
const std::array<DomainKeywords, KEYWORD_DOMAIN_COUNT>& domain_keywords() {
    static const std::array<DomainKeywords, KEYWORD_DOMAIN_COUNT> TABLE{{
        {"building", BUILDING},
        {"medical", MEDICAL},
        {"product", PRODUCT},
        {"chart", CHART},
        {"document", DOCUMENT},
    }};
    return TABLE;
}

// Names must match the domain strings used elsewhere exactly. The "general" row gives the same
// agent as the fallback in domain_default_agent.
const std::array<DomainAgent, DOMAIN_AGENT_COUNT>& domain_agent_map() {
    static constexpr std::array<DomainAgent, DOMAIN_AGENT_COUNT> TABLE{{
        {"building", "architect"},
        {"medical", "medical_general"},
        {"product", "general_analyst"},
        {"chart", "trader"},
        {"document", "secretary"},
        {"general", "orchestrator"},
    }};
    return TABLE;
}

// The first type with a match wins, so a drawing that mentions both "layout" and "beam" is a
// floor_plan and not structural.
const std::array<TypePatterns, BUILDING_TYPE_COUNT>& building_types() {
    static const std::array<TypePatterns, BUILDING_TYPE_COUNT> TABLE{{
        {"floor_plan", FLOOR_PLAN},
        {"elevation", ELEVATION},
        {"section", SECTION},
        {"structural", STRUCTURAL},
        {"electrical", ELECTRICAL},
        {"plumbing", PLUMBING},
    }};
    return TABLE;
}

// Needles are plain substrings searched in lower-cased text, so they must be written in lower case
// themselves; regex syntax would be taken literally.
const std::array<SubstringType, MEDICAL_TYPE_COUNT>& medical_types() {
    static constexpr std::array<SubstringType, MEDICAL_TYPE_COUNT> TABLE{{
        {"x-ray", "xray"},
        {"ct", "ct_scan"},
        {"mri", "mri"},
        {"ecg", "ecg"},
    }};
    return TABLE;
}

// Searched in this order as plain lower-case substrings: text with both "pie" and "bar" gives
// pie_chart.
const std::array<SubstringType, CHART_TYPE_COUNT>& chart_types() {
    static constexpr std::array<SubstringType, CHART_TYPE_COUNT> TABLE{{
        {"candlestick", "candlestick_chart"},
        {"pie", "pie_chart"},
        {"bar", "bar_chart"},
    }};
    return TABLE;
}

// Compiled to ignore case, so [a-z] also takes the capital in "C-25". The order sets the order of
// the entities: codes first, then lengths such as "3.5 m", percentages such as "12.5%", and money
// such as "1,250 บาท". Since collection stops at a fixed number, matches of earlier patterns can
// crowd out later ones.
const std::array<std::string_view, ENTITY_PATTERN_COUNT>& entity_patterns() {
    static constexpr std::array<std::string_view, ENTITY_PATTERN_COUNT> TABLE{
        R"([a-z]-\d{2,3})",
        R"(\d+(?:\.\d+)?\s*(?:m|cm|mm|ม\.|ซม\.|มม\.))",
        R"(\d+(?:\.\d+)?%)",
        R"(\d{1,3}(?:,\d{3})*(?:\.\d+)?\s*(?:บาท|THB|USD|\$|฿))",
    };
    return TABLE;
}

// cloud_vision_prompt joins these with newlines, so the empty entries become blank lines. The JSON
// keys named here are the ones parse_cloud_reply reads; renaming one on a single side makes that
// field fall back to its default without an error. The agent names reach the result unchecked, so
// this list is what steers them.
const std::array<std::string_view, PROMPT_LINE_COUNT>& prompt_lines() {
    static constexpr std::array<std::string_view, PROMPT_LINE_COUNT> TABLE{
        "Analyze this image and respond with ONLY a JSON object (no markdown, no extra text).",
        "",
        "Return this exact JSON structure:",
        "{",
        R"(  "domain": "<one of: building, medical, product, chart, document, general>",)",
        R"(  "image_type": "<specific type, e.g. floor_plan, xray, candlestick_chart, invoice, etc.>",)",
        R"(  "confidence": <float 0-1>,)",
        R"(  "description": "<description in Thai, 1-3 sentences>",)",
        R"(  "entities": ["<list of detected objects, labels, text, or notable elements>"],)",
        R"(  "suggested_agent": "<one of: architect, structural, electrical, plumbing, draftsman, medical_general, nurse, pharmacist, trader, general_analyst, secretary, orchestrator>",)",
        R"(  "suggested_action": "<brief recommended action in Thai>")",
        "}",
        "",
        "Agent selection guide:",
        "- building drawings (floor plan, elevation, section) → architect",
        "- structural drawings (beam, column, foundation) → structural",
        "- electrical drawings → electrical",
        "- plumbing drawings → plumbing",
        "- medical images (x-ray, CT, MRI) → medical_general",
        "- charts/graphs/trading → trader",
        "- documents/forms/invoices → secretary",
        "- products/packaging → general_analyst",
        "- unclear → orchestrator",
    };
    return TABLE;
}

// clang-format on

}  // namespace tools::vision_tables
