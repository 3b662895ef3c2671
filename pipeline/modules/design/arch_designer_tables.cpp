/*
 * Turns a compile-time table of four architecture patterns into the JSON object the designer falls
 * back on when it is given no table. While the program starts, build_patterns copies each row into
 * nested frontend, backend and database maps, and the result stays constant afterwards. The Thai
 * pros and cons sit in a second table under the same keys, so a pattern added or renamed in one
 * has to be changed in the other too.
 */
#include "pipeline/modules/design/arch_designer_tables.h"

#include "pipeline/modules/design/arch_designer.h"

namespace pipeline::modules::design {

namespace {

struct PatternRow {
    std::string_view key;
    std::string_view name;
    std::string_view description;
    double base_complexity;
    double base_cost_thb;
    std::string_view frontend_framework;
    bool frontend_separate;
    std::string_view backend_framework;
    std::string_view backend_structure;
    std::string_view database_type;
    std::string_view database_orm;
};

// The descriptions keep two blanks after each inner full stop and non-breaking hyphens (U+2011).
constexpr std::array<PatternRow, 4> PATTERN_ROWS = {{
    {"monolith", "Monolith",
     "Single deployable unit.  All frontend, backend, and database logic live in one codebase.  Simple to "
     "develop & deploy, ideal for small‑to‑medium projects.",
     1.0, 500.0, "Jinja2 / server-rendered", false, "FastAPI", "single-app", "SQLite / PostgreSQL",
     "SQLAlchemy"},
    {"modular_monolith", "Modular Monolith",
     "A monolith divided into well‑defined internal modules with clear boundaries.  Easier to evolve toward "
     "microservices later.",
     2.0, 1200.0, "React / Next.js (embedded)", false, "FastAPI", "modular-packages", "PostgreSQL",
     "SQLAlchemy"},
    {"api_frontend_split", "API + Frontend Split",
     "Separate API backend and SPA frontend, communicating over REST or GraphQL.  Good for teams that want "
     "independent deploy cycles.",
     3.0, 2500.0, "React / Next.js", true, "FastAPI", "api-only", "PostgreSQL", "SQLAlchemy"},
    {"serverless", "Serverless",
     "Cloud‑native functions with managed services.  Pay‑per‑use, auto‑scaling, but vendor lock‑in and "
     "cold‑start latency.",
     4.0, 800.0, "Next.js (SSR on edge)", true, "AWS Lambda / Cloudflare Workers", "functions",
     "DynamoDB / PlanetScale", "Prisma / raw SDK"},
}};

// Rows go in by table order, and users see that order: options keep it and are numbered after
// filtering, so serverless is opt_3 when one earlier pattern drops out and opt_4 when all four
// remain.
common::Json build_patterns() {
    common::Json out = common::Json::object();
    for (const auto& r : PATTERN_ROWS) {
        common::Json p = common::Json::object();
        p["name"] = r.name;
        p["description"] = r.description;
        p["base_complexity"] = r.base_complexity;
        p["base_cost_thb"] = r.base_cost_thb;
        // A braced list of pairs that each start with a string becomes a JSON object, not an array
        // of arrays.
        p["frontend"] = {{"framework", r.frontend_framework}, {"separate", r.frontend_separate}};
        p["backend"] = {{"framework", r.backend_framework}, {"structure", r.backend_structure}};
        p["database"] = {{"type", r.database_type}, {"orm", r.database_orm}};
        out[std::string(r.key)] = std::move(p);
    }
    return out;
}

}  // namespace

// Built during dynamic initialisation, so a static initialiser in another source file must not
// read it: the order between files is not fixed. PATTERN_ROWS is constexpr and therefore ready by
// then.
const common::Json ARCH_PATTERNS = build_patterns();

namespace tables {

// An empty string only fills up the third slot and is no con of its own: the designer's test
// expects two cons for the monolith.
const std::array<PatternProsCons, 4> PATTERN_PROS_CONS = {{
    {"monolith",
     {"ง่ายต่อการพัฒนาและ deploy", "Debugging ตรงไปตรงมา", "ค่าใช้จ่ายต่ำ"},
     {"ยากต่อการ scale เฉพาะส่วน", "Codebase ใหญ่ขึ้นอาจซับซ้อน", ""}},
    {"modular_monolith",
     {"โครงสร้างเป็นระเบียบแม้โปรเจกต์โต", "ง่ายต่อการแยกเป็น microservices ในอนาคต", "Deploy เป็น unit เดียว"},
     {"ต้องวาง module boundary ดีตั้งแต่แรก", "ยังคง deploy เป็นก้อนเดียว", ""}},
    {"api_frontend_split",
     {"Frontend / Backend deploy แยกอิสระ", "ง่ายต่อการ scale แต่ละส่วน",
      "รองรับหลาย client (web, mobile, 3rd‑party)"},
     {"Overhead ในการดูแล 2 repos", "ต้อง handle CORS / auth token", ""}},
    {"serverless",
     {"Auto‑scale ตาม traffic", "จ่ายตามใช้งานจริง", "ไม่ต้องดูแล server"},
     {"Cold‑start latency", "Vendor lock‑in", "Debugging ยากกว่า"}},
}};

}  // namespace tables
}  // namespace pipeline::modules::design
