// The twelve study groups, their thirty-six personas and the fixed curiosity topics, one entry per line.

#include "pipeline/brain/v2/study/study_group_tables.h"

namespace pipeline::brain::v2::study::tables {
namespace {

// The array sizes here are written out by hand. One entry too many fails to compile, but one too
// few leaves an empty view at the end, which to_strings would copy into the group as an empty
// keyword, so the number has to change together with the list.
constexpr std::array<std::string_view, 22> SCITECH_KEYWORDS = {
    "พลังงาน",
    "แรง",
    "สสาร",
    "เซลล์",
    "วิวัฒนาการ",
    "ดาราศาสตร์",
    "algorithm",
    "network",
    "AI",
    "quantum",
    "DNA",
    "protein",
    "สมการ",
    "ทฤษฎี",
    "electricity",
    "thermodynamics",
    "ecology",
    "programming",
    "data",
    "machine learning",
    "robotics",
    "space",
};
// Several of these words recur in other lists, such as สงคราม and สันติภาพ in the geopolitics one
// or กฎหมาย in the politics one. Each group receives its own copy, so a change here does not carry
// over to the others.
constexpr std::array<std::string_view, 20> HUMANITIES_KEYWORDS = {
    "ประชาธิปไตย",
    "เศรษฐศาสตร์",
    "จิตวิทยา",
    "ปรัชญา",
    "ศาสนา",
    "สงคราม",
    "สันติภาพ",
    "การศึกษา",
    "ภาษา",
    "ศิลปะ",
    "กฎหมาย",
    "สิทธิมนุษยชน",
    "โลกาภิวัตน์",
    "ทุนนิยม",
    "สังคมนิยม",
    "วรรณกรรม",
    "ดนตรี",
    "อารยธรรม",
    "การค้า",
    "อำนาจ",
};
// Each entry joins two fields with one plus sign and is stored as a single string. The
// orchestrator copies it whole, so the group receives 15 keywords and not 30; a new entry should
// keep the same form with no spaces around the sign.
constexpr std::array<std::string_view, 15> CROSSDOMAIN_KEYWORDS = {
    "พลังงาน+เศรษฐกิจ",
    "AI+จริยธรรม",
    "วิวัฒนาการ+สังคม",
    "คณิตศาสตร์+ดนตรี",
    "ฟิสิกส์+ปรัชญา",
    "ชีววิทยา+จิตวิทยา",
    "เทคโนโลยี+การศึกษา",
    "data+สังคม",
    "network+วัฒนธรรม",
    "quantum+ปรัชญา",
    "ecology+เศรษฐศาสตร์",
    "DNA+ประวัติศาสตร์",
    "algorithm+กฎหมาย",
    "robotics+จริยธรรม",
    "space+อารยธรรม",
};
// A news group gets two lists: these topic keywords and, separately, the search phrases that
// follow. With the web off the group still holds its sessions on a knowledge topic, which the
// orchestrator's round-robin test checks.
constexpr std::array<std::string_view, 12> NEWS_POLITICS_KEYWORDS = {
    "การเมือง",
    "รัฐบาล",
    "นายกรัฐมนตรี",
    "สภา",
    "พรรค",
    "เลือกตั้ง",
    "นโยบาย",
    "กฎหมาย",
    "รัฐธรรมนูญ",
    "ฝ่ายค้าน",
    "ประชาชน",
    "อำนาจ",
};
// Phrases for a news search rather than single words, here one in Thai and two in English. The
// orchestrator passes such lists only to groups of the News kind, so a phrase added for another
// kind of group would have no effect.
constexpr std::array<std::string_view, 3> NEWS_POLITICS_NEWS = {
    "ข่าวการเมืองไทย",
    "Thailand politics",
    "world politics news",
};
// The news groups happen to have twelve keywords and three phrases each, but nothing depends on
// that: the lists are copied by their own length.
constexpr std::array<std::string_view, 12> NEWS_ECONOMY_KEYWORDS = {
    "เศรษฐกิจ",
    "ตลาดหุ้น",
    "ค่าเงิน",
    "บาท",
    "การค้า",
    "ส่งออก",
    "นำเข้า",
    "เงินเฟ้อ",
    "ดอกเบี้ย",
    "ธนาคาร",
    "การลงทุน",
    "GDP",
};
constexpr std::array<std::string_view, 3> NEWS_ECONOMY_NEWS = {
    "ข่าวเศรษฐกิจไทย",
    "economy news",
    "stock market news",
};
// The first two entries are the same idea in English and in Thai. They are separate strings with
// nothing linking them, so both spellings have to be listed.
constexpr std::array<std::string_view, 12> NEWS_TECH_KEYWORDS = {
    "AI",
    "ปัญญาประดิษฐ์",
    "blockchain",
    "quantum",
    "5G",
    "chip",
    "startup",
    "Apple",
    "Google",
    "Tesla",
    "robot",
    "cloud",
};
// The year in the second phrase is plain text and does not follow the clock, so it stays as
// written until someone edits it.
constexpr std::array<std::string_view, 3> NEWS_TECH_NEWS = {
    "AI news",
    "technology news 2026",
    "ข่าวเทคโนโลยี",
};
// Some of these also belong to the group's personas: โลกร้อน, มลพิษ and PM2.5 to the analyst,
// พลังงานสะอาด to the synthesizer. The lists are independent, so a respelling has to be made in
// each.
constexpr std::array<std::string_view, 12> NEWS_ENVIRONMENT_KEYWORDS = {
    "สิ่งแวดล้อม",
    "โลกร้อน",
    "น้ำท่วม",
    "ภัยแล้ง",
    "มลพิษ",
    "PM2.5",
    "พลังงานสะอาด",
    "โซลาร์",
    "ป่าไม้",
    "ทะเล",
    "ขยะ",
    "คาร์บอน",
};
// The third phrase means natural disasters, which widens the search beyond climate and names no
// news word of its own.
constexpr std::array<std::string_view, 3> NEWS_ENVIRONMENT_NEWS = {
    "ข่าวสิ่งแวดล้อม",
    "climate change news",
    "ภัยธรรมชาติ",
};
// The short word ยา, medicine, is also contained in longer Thai words such as จิตวิทยา, and Thai
// puts no spaces between words. That matters to any code that would look for these entries as
// substrings.
constexpr std::array<std::string_view, 12> NEWS_HEALTH_KEYWORDS = {
    "สุขภาพ",
    "โรค",
    "วัคซีน",
    "ยา",
    "โรงพยาบาล",
    "สาธารณสุข",
    "มะเร็ง",
    "เบาหวาน",
    "จิตใจ",
    "COVID",
    "ระบาด",
    "การแพทย์",
};
constexpr std::array<std::string_view, 3> NEWS_HEALTH_NEWS = {
    "ข่าวสุขภาพ",
    "health news",
    "medical breakthrough",
};
// Mixes countries and regions with themes such as alliances, weapons and diplomacy. สหรัฐ is the
// short form and also the beginning of the full Thai name of the United States.
constexpr std::array<std::string_view, 12> NEWS_GEOPOLITICS_KEYWORDS = {
    "สงคราม",
    "ความขัดแย้ง",
    "สันติภาพ",
    "จีน",
    "สหรัฐ",
    "รัสเซีย",
    "ยูเครน",
    "ตะวันออกกลาง",
    "ASEAN",
    "พันธมิตร",
    "อาวุธ",
    "การทูต",
};
constexpr std::array<std::string_view, 3> NEWS_GEOPOLITICS_NEWS = {
    "geopolitics news",
    "world conflict news",
    "ข่าวต่างประเทศ",
};
// Shares การศึกษา with the Humanities group, so the two groups can touch the same subject from
// different sides.
constexpr std::array<std::string_view, 12> NEWS_SOCIETY_KEYWORDS = {
    "สังคม",
    "การศึกษา",
    "วัฒนธรรม",
    "คนรุ่นใหม่",
    "ความเหลื่อมล้ำ",
    "เมือง",
    "ครอบครัว",
    "อาชญากรรม",
    "สื่อ",
    "โซเชียล",
    "เทรนด์",
    "ประชากร",
};
constexpr std::array<std::string_view, 3> NEWS_SOCIETY_NEWS = {
    "ข่าวสังคมไทย",
    "social trend news",
    "education news",
};
// Overlaps with SciTech on DNA and quantum, and with the health list on ยา.
constexpr std::array<std::string_view, 12> NEWS_SCIENCE_KEYWORDS = {
    "อวกาศ",
    "NASA",
    "ดาว",
    "จักรวาล",
    "ฟิสิกส์",
    "ชีววิทยา",
    "ค้นพบ",
    "วิจัย",
    "นวัตกรรม",
    "ยา",
    "DNA",
    "quantum",
};
constexpr std::array<std::string_view, 3> NEWS_SCIENCE_NEWS = {
    "science discovery news",
    "space news",
    "ข่าววิทยาศาสตร์",
};
// School subjects plus three kinds of Thai expression: classifiers, proverbs and idioms. These
// three also appear among the fixed CURIOSITY_TOPICS. The orchestrator hands this group the
// keywords but not those topics.
constexpr std::array<std::string_view, 17> CURIOSITY_KEYWORDS = {
    "วิทยาศาสตร์",
    "คณิตศาสตร์",
    "ภาษาไทย",
    "ประวัติศาสตร์",
    "ภูมิศาสตร์",
    "เศรษฐศาสตร์",
    "ฟิสิกส์",
    "เคมี",
    "ชีววิทยา",
    "ดาราศาสตร์",
    "ปรัชญา",
    "จิตวิทยา",
    "กฎหมาย",
    "ลักษณนาม",
    "สุภาษิต",
    "สำนวน",
    "สังคมศาสตร์",
};
// From here on the lists belong to personas: twelve groups with three roles each make 36, one for
// each row of PERSONAS. The names follow group and role, but the pairing is made by hand in that
// table, so a list put into the wrong row would still compile.
constexpr std::array<std::string_view, 10> SCITECH_ANALYST_KEYWORDS = {
    "วิทยาศาสตร์",
    "ฟิสิกส์",
    "เคมี",
    "ชีววิทยา",
    "คณิตศาสตร์",
    "science",
    "physics",
    "math",
    "technology",
    "computer",
};
constexpr std::array<std::string_view, 5> SCITECH_CHALLENGER_KEYWORDS = {
    "ทดลอง",
    "สมมติฐาน",
    "ข้อจำกัด",
    "error",
    "exception",
};
constexpr std::array<std::string_view, 5> SCITECH_SYNTHESIZER_KEYWORDS = {
    "ประยุกต์",
    "ใช้งาน",
    "ออกแบบ",
    "engineering",
    "system",
};
// Thai and English words side by side, though not a strict translation: การเมือง has no English
// partner here, and philosophy has no Thai one.
constexpr std::array<std::string_view, 10> HUMANITIES_ANALYST_KEYWORDS = {
    "สังคม",
    "วัฒนธรรม",
    "ประวัติศาสตร์",
    "เศรษฐกิจ",
    "การเมือง",
    "society",
    "culture",
    "history",
    "economics",
    "philosophy",
};
// The word bias is an ordinary keyword in this and other challenger lists. It has nothing to do
// with bias_of, which looks at the role alone.
constexpr std::array<std::string_view, 5> HUMANITIES_CHALLENGER_KEYWORDS = {
    "จริยธรรม",
    "ปัญหา",
    "ความเหลื่อมล้ำ",
    "ผลกระทบ",
    "bias",
};
constexpr std::array<std::string_view, 5> HUMANITIES_SYNTHESIZER_KEYWORDS = {
    "สรุป",
    "เรื่องเล่า",
    "บทเรียน",
    "ข้อคิด",
    "pattern",
};
// The word pattern is also a keyword of the Humanities synthesizer, so it does not point to one
// persona across the groups.
constexpr std::array<std::string_view, 5> CROSSDOMAIN_ANALYST_KEYWORDS = {
    "เชื่อมโยง",
    "pattern",
    "cross-domain",
    "analogy",
    "ระบบ",
};
// The English pair correlation and causation sits beside the Thai words for coincidence, evidence
// and confirmation, matching the style text of this persona, which asks whether a link is real.
constexpr std::array<std::string_view, 5> CROSSDOMAIN_CHALLENGER_KEYWORDS = {
    "correlation",
    "causation",
    "บังเอิญ",
    "หลักฐาน",
    "ยืนยัน",
};
constexpr std::array<std::string_view, 5> CROSSDOMAIN_SYNTHESIZER_KEYWORDS = {
    "หลักการ",
    "universal",
    "principle",
    "framework",
    "model",
};
constexpr std::array<std::string_view, 5> NEWS_POLITICS_ANALYST_KEYWORDS = {
    "นโยบาย",
    "พรรค",
    "เลือกตั้ง",
    "รัฐบาล",
    "policy",
};
// Persona lists differ in length, from four entries as here up to ten; each is copied by its own
// size.
constexpr std::array<std::string_view, 4> NEWS_POLITICS_CHALLENGER_KEYWORDS = {
    "คอร์รัปชัน",
    "ความโปร่งใส",
    "ตรวจสอบ",
    "accountability",
};
constexpr std::array<std::string_view, 4> NEWS_POLITICS_SYNTHESIZER_KEYWORDS = {
    "ประชาธิปไตย",
    "ระบอบ",
    "สถาบัน",
    "governance",
};
constexpr std::array<std::string_view, 5> NEWS_ECONOMY_ANALYST_KEYWORDS = {
    "GDP",
    "เงินเฟ้อ",
    "ดอกเบี้ย",
    "ส่งออก",
    "macro",
};
constexpr std::array<std::string_view, 5> NEWS_ECONOMY_CHALLENGER_KEYWORDS = {
    "หุ้น",
    "ตลาด",
    "risk",
    "bubble",
    "recession",
};
// The word ปรับตัว, to adapt, is shared by the economy, technology and environment synthesizers.
constexpr std::array<std::string_view, 5> NEWS_ECONOMY_SYNTHESIZER_KEYWORDS = {
    "SME",
    "ธุรกิจ",
    "โอกาส",
    "strategy",
    "ปรับตัว",
};
constexpr std::array<std::string_view, 5> NEWS_TECH_ANALYST_KEYWORDS = {
    "AI",
    "cloud",
    "semiconductor",
    "startup",
    "innovation",
};
// Repeats risk from the economy challenger and bias from the Humanities one; such repeats are
// harmless because each persona holds its own strings.
constexpr std::array<std::string_view, 5> NEWS_TECH_CHALLENGER_KEYWORDS = {
    "privacy",
    "bias",
    "hype",
    "regulation",
    "risk",
};
constexpr std::array<std::string_view, 5> NEWS_TECH_SYNTHESIZER_KEYWORDS = {
    "future",
    "trend",
    "disruption",
    "adoption",
    "ปรับตัว",
};
constexpr std::array<std::string_view, 5> NEWS_ENVIRONMENT_ANALYST_KEYWORDS = {
    "CO2",
    "โลกร้อน",
    "มลพิษ",
    "PM2.5",
    "climate",
};
constexpr std::array<std::string_view, 4> NEWS_ENVIRONMENT_CHALLENGER_KEYWORDS = {
    "greenwashing",
    "ยั่งยืน",
    "ผลกระทบ",
    "นโยบาย",
};
constexpr std::array<std::string_view, 4> NEWS_ENVIRONMENT_SYNTHESIZER_KEYWORDS = {
    "แผน",
    "พลังงานสะอาด",
    "ปรับตัว",
    "resilience",
};
// The last entry is two words in one string, so its inner space is part of the keyword.
constexpr std::array<std::string_view, 5> NEWS_HEALTH_ANALYST_KEYWORDS = {
    "วัคซีน",
    "ยา",
    "โรค",
    "วิจัย",
    "clinical trial",
};
constexpr std::array<std::string_view, 4> NEWS_HEALTH_CHALLENGER_KEYWORDS = {
    "ระบบสุขภาพ",
    "เข้าถึง",
    "ต้นทุน",
    "ความเหลื่อมล้ำ",
};
constexpr std::array<std::string_view, 5> NEWS_HEALTH_SYNTHESIZER_KEYWORDS = {
    "สุขภาพ",
    "ป้องกัน",
    "ดูแล",
    "คำแนะนำ",
    "wellness",
};
// ASEAN stands here, in the synthesizer's list and in the group's topic keywords, so a keyword
// need not belong to a single persona even within one group.
constexpr std::array<std::string_view, 6> NEWS_GEOPOLITICS_ANALYST_KEYWORDS = {
    "สหรัฐ",
    "จีน",
    "รัสเซีย",
    "NATO",
    "ASEAN",
    "alliance",
};
constexpr std::array<std::string_view, 4> NEWS_GEOPOLITICS_CHALLENGER_KEYWORDS = {
    "สงคราม",
    "สันติภาพ",
    "ผู้ลี้ภัย",
    "มนุษยธรรม",
};
constexpr std::array<std::string_view, 5> NEWS_GEOPOLITICS_SYNTHESIZER_KEYWORDS = {
    "ยุทธศาสตร์",
    "ภูมิภาค",
    "ผลกระทบ",
    "ASEAN",
    "ไทย",
};
constexpr std::array<std::string_view, 5> NEWS_SOCIETY_ANALYST_KEYWORDS = {
    "ประชากร",
    "เมือง",
    "ครอบครัว",
    "การศึกษา",
    "ความเท่าเทียม",
};
constexpr std::array<std::string_view, 4> NEWS_SOCIETY_CHALLENGER_KEYWORDS = {
    "ความเหลื่อมล้ำ",
    "อำนาจ",
    "สื่อ",
    "fake news",
};
constexpr std::array<std::string_view, 4> NEWS_SOCIETY_SYNTHESIZER_KEYWORDS = {
    "วัฒนธรรม",
    "คนรุ่นใหม่",
    "เทรนด์",
    "community",
};
// The first two entries repeat topic keywords of the group itself, วิจัย and ค้นพบ.
constexpr std::array<std::string_view, 5> NEWS_SCIENCE_ANALYST_KEYWORDS = {
    "วิจัย",
    "ค้นพบ",
    "paper",
    "experiment",
    "data",
};
constexpr std::array<std::string_view, 4> NEWS_SCIENCE_CHALLENGER_KEYWORDS = {
    "methodology",
    "bias",
    "reproducibility",
    "limitation",
};
constexpr std::array<std::string_view, 4> NEWS_SCIENCE_SYNTHESIZER_KEYWORDS = {
    "ความหมาย",
    "ผลกระทบ",
    "อนาคต",
    "application",
};
constexpr std::array<std::string_view, 4> CURIOSITY_ANALYST_KEYWORDS = {
    "ข้อเท็จจริง",
    "แหล่งข้อมูล",
    "หลักฐาน",
    "evidence",
};
constexpr std::array<std::string_view, 4> CURIOSITY_CHALLENGER_KEYWORDS = {
    "ความน่าเชื่อถือ",
    "ข้อขัดแย้ง",
    "bias",
    "verify",
};
// Made up of words used by two other synthesizers: the first two are in the Humanities list, the
// last two in the CrossDomain list.
constexpr std::array<std::string_view, 4> CURIOSITY_SYNTHESIZER_KEYWORDS = {
    "สรุป",
    "บทเรียน",
    "หลักการ",
    "principle",
};

}  // namespace

// The row order is the order of the daemon's turns: index 0 is SciTech, 3 to 10 are the news
// groups and 11 is Curiosity, and the tests rely on these places. The name is a key as well:
// PERSONAS repeats it exactly, and run_one looks groups up by it. The kind decides which class is
// built; the last column is read for News rows, so the others leave it empty.
const std::array<GroupRow, 12> GROUPS = {{
    {"SciTech", GroupKind::Knowledge, SCITECH_KEYWORDS, {}},
    {"Humanities", GroupKind::Knowledge, HUMANITIES_KEYWORDS, {}},
    {"CrossDomain", GroupKind::Knowledge, CROSSDOMAIN_KEYWORDS, {}},
    {"News-Politics", GroupKind::News, NEWS_POLITICS_KEYWORDS, NEWS_POLITICS_NEWS},
    {"News-Economy", GroupKind::News, NEWS_ECONOMY_KEYWORDS, NEWS_ECONOMY_NEWS},
    {"News-Tech", GroupKind::News, NEWS_TECH_KEYWORDS, NEWS_TECH_NEWS},
    {"News-Environment", GroupKind::News, NEWS_ENVIRONMENT_KEYWORDS, NEWS_ENVIRONMENT_NEWS},
    {"News-Health", GroupKind::News, NEWS_HEALTH_KEYWORDS, NEWS_HEALTH_NEWS},
    {"News-Geopolitics", GroupKind::News, NEWS_GEOPOLITICS_KEYWORDS, NEWS_GEOPOLITICS_NEWS},
    {"News-Society", GroupKind::News, NEWS_SOCIETY_KEYWORDS, NEWS_SOCIETY_NEWS},
    {"News-Science", GroupKind::News, NEWS_SCIENCE_KEYWORDS, NEWS_SCIENCE_NEWS},
    {"Curiosity", GroupKind::Curiosity, CURIOSITY_KEYWORDS, {}},
}};

// The columns are group, persona name, role, keywords and style. A group name that matches no row
// of GROUPS leaves its persona out without an error, and the role must be one of the three
// spellings known to bias_of. Persona names are not unique: นักวิจัย is the analyst of both
// News-Science and Curiosity, so a persona is identified by group and name together. Rows of one
// group keep this order when the group is built.
const std::array<PersonaRow, 36> PERSONAS = {{
    {"SciTech", "ดร.วิทย์", "analyst", SCITECH_ANALYST_KEYWORDS, "อ้างอิงข้อมูลเสมอ พูดตรง"},
    {"SciTech", "นักทดลอง", "challenger", SCITECH_CHALLENGER_KEYWORDS, "ตั้งคำถาม หาจุดอ่อน ทดสอบสมมติฐาน"},
    {"SciTech", "วิศวกร", "synthesizer", SCITECH_SYNTHESIZER_KEYWORDS, "รวมทฤษฎี+ปฏิบัติ หาทางประยุกต์ใช้"},
    {"Humanities", "อาจารย์สังคม", "analyst", HUMANITIES_ANALYST_KEYWORDS, "มองภาพรวม เชื่อมโยงบริบท"},
    {"Humanities", "นักวิจารณ์", "challenger", HUMANITIES_CHALLENGER_KEYWORDS, "มองต่างมุม ตั้งคำถามเชิงจริยธรรม"},
    {"Humanities", "นักเขียน", "synthesizer", HUMANITIES_SYNTHESIZER_KEYWORDS, "เล่าเรื่องให้เข้าใจง่าย สรุปประเด็น"},
    {"CrossDomain", "นักเชื่อมโยง", "analyst", CROSSDOMAIN_ANALYST_KEYWORDS, "หา pattern ข้ามศาสตร์ เห็น connection ที่คนอื่นไม่เห็น"},
    {"CrossDomain", "ผู้สงสัย", "challenger", CROSSDOMAIN_CHALLENGER_KEYWORDS, "ตั้งคำถามว่าเชื่อมกันจริงหรือแค่บังเอิญ"},
    {"CrossDomain", "ผู้รู้รอบ", "synthesizer", CROSSDOMAIN_SYNTHESIZER_KEYWORDS, "สรุปความรู้ข้ามศาสตร์เป็นหลักการใหม่"},
    {"News-Politics", "นักวิเคราะห์การเมือง", "analyst", NEWS_POLITICS_ANALYST_KEYWORDS, "มองเชิงโครงสร้าง วิเคราะห์ผลประโยชน์ อ้างข้อมูล"},
    {"News-Politics", "นักข่าวสายตรวจสอบ", "challenger", NEWS_POLITICS_CHALLENGER_KEYWORDS, "ตั้งคำถามอำนาจ หา agenda ซ่อน วิจารณ์เชิงสร้างสรรค์"},
    {"News-Politics", "นักรัฐศาสตร์", "synthesizer", NEWS_POLITICS_SYNTHESIZER_KEYWORDS, "สรุปภาพรวม เชื่อมอดีต-ปัจจุบัน มองแนวโน้ม"},
    {"News-Economy", "นักเศรษฐศาสตร์", "analyst", NEWS_ECONOMY_ANALYST_KEYWORDS, "วิเคราะห์ตัวเลข มองมหภาค อ้าง GDP/CPI/ดอกเบี้ย"},
    {"News-Economy", "นักลงทุน", "challenger", NEWS_ECONOMY_CHALLENGER_KEYWORDS, "ตั้งคำถามว่าตัวเลขจริงไหม หาความเสี่ยง มอง downside"},
    {"News-Economy", "ที่ปรึกษาธุรกิจ", "synthesizer", NEWS_ECONOMY_SYNTHESIZER_KEYWORDS, "สรุปผลกระทบต่อคนทั่วไป แนะทิศทาง มองโอกาส"},
    {"News-Tech", "Tech Analyst", "analyst", NEWS_TECH_ANALYST_KEYWORDS, "วิเคราะห์เทรนด์เทคโนโลยี อ้างข้อมูล benchmark ผลกระทบ"},
    {"News-Tech", "Tech Skeptic", "challenger", NEWS_TECH_CHALLENGER_KEYWORDS, "ตั้งคำถาม hype vs reality, privacy, job displacement"},
    {"News-Tech", "Tech Futurist", "synthesizer", NEWS_TECH_SYNTHESIZER_KEYWORDS, "มองภาพรวม เชื่อมเทคกับชีวิตจริง คาดการณ์แนวโน้ม"},
    {"News-Environment", "นักวิทยาศาสตร์สิ่งแวดล้อม", "analyst", NEWS_ENVIRONMENT_ANALYST_KEYWORDS, "อ้างข้อมูลวิจัย ตัวเลขมลพิษ/อุณหภูมิ evidence-based"},
    {"News-Environment", "นักเคลื่อนไหว", "challenger", NEWS_ENVIRONMENT_CHALLENGER_KEYWORDS, "ตั้งคำถามว่าทำพอหรือยัง ชี้ greenwashing วิจารณ์รัฐบาล/บริษัท"},
    {"News-Environment", "นักวางแผนเมือง", "synthesizer", NEWS_ENVIRONMENT_SYNTHESIZER_KEYWORDS, "สรุปว่าทำอะไรได้ เสนอทางออก มองทั้งระบบ"},
    {"News-Health", "แพทย์ผู้เชี่ยวชาญ", "analyst", NEWS_HEALTH_ANALYST_KEYWORDS, "อ้างวิจัยทางการแพทย์ ให้ข้อมูลถูกต้อง ระวัง misinformation"},
    {"News-Health", "นักสาธารณสุข", "challenger", NEWS_HEALTH_CHALLENGER_KEYWORDS, "ถามว่าข้อมูลถูกจริงไหม ระวัง fake news มองระบบสาธารณสุข"},
    {"News-Health", "นักสื่อสารสุขภาพ", "synthesizer", NEWS_HEALTH_SYNTHESIZER_KEYWORDS, "สรุปเข้าใจง่าย ให้คำแนะนำปลอดภัย เชื่อมวิชาการกับชีวิตจริง"},
    {"News-Geopolitics", "นักวิเคราะห์ระหว่างประเทศ", "analyst", NEWS_GEOPOLITICS_ANALYST_KEYWORDS, "มอง balance of power, ผลประโยชน์ชาติ, พันธมิตร"},
    {"News-Geopolitics", "นักสันติภาพ", "challenger", NEWS_GEOPOLITICS_CHALLENGER_KEYWORDS, "ตั้งคำถามสงคราม ชี้ต้นทุนมนุษย์ หาทางเจรจา"},
    {"News-Geopolitics", "นักยุทธศาสตร์", "synthesizer", NEWS_GEOPOLITICS_SYNTHESIZER_KEYWORDS, "สรุปภาพรวมภูมิภาค คาดทิศทาง เชื่อมผลกระทบต่อไทย"},
    {"News-Society", "นักสังคมวิทยา", "analyst", NEWS_SOCIETY_ANALYST_KEYWORDS, "วิเคราะห์แนวโน้มสังคม อ้างสถิติ มองโครงสร้าง"},
    {"News-Society", "นักวิจารณ์สังคม", "challenger", NEWS_SOCIETY_CHALLENGER_KEYWORDS, "ชี้ปัญหาเชิงลึก ตั้งคำถามค่านิยม ท้าทาย status quo"},
    {"News-Society", "นักมานุษยวิทยา", "synthesizer", NEWS_SOCIETY_SYNTHESIZER_KEYWORDS, "เชื่อมวัฒนธรรม เล่าเรื่องคน สรุปปรากฏการณ์ทางสังคม"},
    {"News-Science", "นักวิจัย", "analyst", NEWS_SCIENCE_ANALYST_KEYWORDS, "อ้างผลวิจัย paper จริง อธิบายหลักการวิทย์ evidence-first"},
    {"News-Science", "นักวิทย์จอมสงสัย", "challenger", NEWS_SCIENCE_CHALLENGER_KEYWORDS, "ตั้งคำถาม methodology, ตรวจ reproducibility, หา bias"},
    {"News-Science", "นักสื่อสารวิทยาศาสตร์", "synthesizer", NEWS_SCIENCE_SYNTHESIZER_KEYWORDS, "แปลวิจัยเป็นภาษาคน สรุปความสำคัญ เชื่อมกับชีวิตจริง"},
    {"Curiosity", "นักวิจัย", "analyst", CURIOSITY_ANALYST_KEYWORDS, "ค้นหาข้อเท็จจริงจากเว็บ วิเคราะห์หลายแหล่ง สรุปสิ่งที่รู้แน่ชัด"},
    {"Curiosity", "ผู้ตรวจสอบ", "challenger", CURIOSITY_CHALLENGER_KEYWORDS, "ตรวจสอบความน่าเชื่อถือ ตั้งคำถามกับข้อมูลที่ไม่สอดคล้อง"},
    {"Curiosity", "ผู้สรุปความรู้", "synthesizer", CURIOSITY_SYNTHESIZER_KEYWORDS, "รวมข้อมูลจากหลายแหล่ง สรุปเป็นความรู้ที่ชัดเจน กระชับ ใช้ได้จริง"},
}};

// Complete requests rather than keywords, four on the Thai language and four on general knowledge;
// the 20 in the first is just part of the text. A Thai character takes three bytes in UTF-8 and
// size() counts bytes, so shortening such a text needs a cut by code point, as cp_prefix does for
// the log and the status.
const std::array<std::string_view, 8> CURIOSITY_TOPICS = {
    "สุภาษิตไทยที่ใช้บ่อย 20 อันดับ พร้อมความหมายและตัวอย่างการใช้",
    "ลักษณนามภาษาไทย สัตว์ ต้น ผล คัน ใบ เล่ม ฉบับ องค์ ใช้กับอะไรบ้าง",
    "คำราชาศัพท์ที่ใช้บ่อย พร้อมคำสามัญ",
    "สำนวนไทยที่มาจากวรรณคดี พร้อมที่มาและความหมาย",
    "แม่น้ำที่สำคัญของโลก ไนล์ อเมซอน แยงซี แม่โขง ดานูบ",
    "ดาวเคราะห์ในระบบสุริยะ ขนาด ลักษณะ ระยะห่าง",
    "ค่า pH กรด ด่าง เป็นกลาง ตัวอย่างสารในชีวิตประจำวัน",
    "วัคซีนสำคัญ หลักการทำงาน ภูมิคุ้มกันหมู่",
};

// The three role openings carry no space at either end, so whatever joins them to the next text
// has to bring its own.
const std::string_view PREFIX_ANALYST = "จากข้อมูลที่มี";
const std::string_view PREFIX_CHALLENGER = "แต่ลองคิดดูว่า";
const std::string_view PREFIX_SYNTHESIZER = "รวมมุมมองทั้งหมด";
// The spaces around the dash belong to the string, so text can be appended on both sides directly.
const std::string_view DASH = " — ";

// A whole sentence that needs nothing before or after it, unlike the fragments below with a space
// at one end.
const std::string_view ANALYST_NO_DATA = "ยังไม่มีข้อมูลเรื่องนี้โดยตรง ต้องหาเพิ่ม";
const std::string_view CHALLENGER_NO_CLAIM = "ประเด็นนี้ต้องพิจารณาหลายมุม";
// Begins with a space because it is worded to follow a speaker's name, and ends with the Thai for
// "but", so the objection comes right after it.
const std::string_view CHALLENGER_PARTLY_RIGHT = " พูดถูกบางส่วน แต่";
const std::string_view CHALLENGER_OTHER_ANGLE = "ถ้ามองอีกมุม เรื่องนี้อาจมีข้อจำกัดที่ยังไม่ได้พิจารณา";
// Ends with a colon and a space, as does the next one, so the quoted point can be appended
// directly.
const std::string_view SYNTH_ANALYSTS_SAY = "ฝ่ายวิเคราะห์ชี้ว่า: ";
const std::string_view SYNTH_CHALLENGERS_NOTE = "ฝ่ายท้าทายตั้งข้อสังเกตว่า: ";
const std::string_view SYNTH_BOTH_RIGHT = "สรุปคือทั้งสองมุมมองมีจุดที่ถูกต้อง";
const std::string_view SYNTH_AGREE = "เห็นด้วยกับข้อมูลที่นำเสนอ";
const std::string_view SYNTH_NEED_MORE = "ยังต้องหาข้อมูลเพิ่มก่อนสรุป";

// A suffix whose leading space separates it from the subject: DNA gives "DNA คืออะไร
// และมีความสำคัญอย่างไร".
const std::string_view TOPIC_WHAT_IS = " คืออะไร และมีความสำคัญอย่างไร";
const std::string_view TOPIC_DEEPER = " — ช่วยอธิบายให้ลึกกว่านี้";
// Has a space on both sides because it stands between two subjects; with TOPIC_HOW at the end it
// reads "A เกี่ยวข้องกับ B อย่างไร", how A relates to B.
const std::string_view TOPIC_RELATES = " เกี่ยวข้องกับ ";
const std::string_view TOPIC_HOW = " อย่างไร";
const std::string_view TOPIC_PRINCIPLES = " มีหลักการสำคัญอะไรบ้าง";
// Carries no trailing space, so the separator before the headline has to come from the code that
// adds the tag.
const std::string_view NEWS_TAG = "[ข่าว]";
// Differs from TOPIC_WHAT_IS by one word, และ, so questions built from the two are not equal as
// strings even for the same subject.
const std::string_view CURIOSITY_FALLBACK = " คืออะไร มีความสำคัญอย่างไร";
// Spells out the same spaced dash as DASH, as do TOPIC_DEEPER and the next constant, so a change
// to DASH does not reach these three.
const std::string_view GAP_EXPLAIN_DETAIL = " — อธิบายให้ละเอียด";
const std::string_view GAP_EXPLAIN_CORRECTLY = " — ช่วยอธิบายให้ถูกต้อง";

const std::string_view CONNECTION_TOPIC = "ความเชื่อมโยง: ";
// Opens a sentence that CONNECTION_INSIGHT_LINKS continues: the subject goes between the two, and
// what it is linked to follows the colon. The spaces at the joins are already in the strings.
const std::string_view CONNECTION_INSIGHT_OPEN = "เรื่อง ";
const std::string_view CONNECTION_INSIGHT_LINKS = " เชื่อมโยงกับ: ";

}  // namespace pipeline::brain::v2::study::tables
