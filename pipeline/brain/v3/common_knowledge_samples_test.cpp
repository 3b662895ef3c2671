// One question per row of the common-knowledge table, each reaching its own row first: a row that an
// earlier row shadows for the questions it means is a fault in the table's order or patterns.

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/reasoning/answer_gate_internal.h"
#include "pipeline/brain/v3/common_knowledge.h"

namespace pipeline::brain::v3 {
namespace {

// One table row's entry: the address where the row must be found, as group and number, and three
// wordings of the question it is meant for. Both tests walk the same entries but hold them to
// different things. The first asks the compiled patterns for the two Thai wordings and accepts the
// English one not being found; the second puts all three to the row's declaration and needs each
// to be answered. The members are filled by position in SAMPLES, so reordering them means
// reordering every initializer.
struct Sample {
    // Must be spelled exactly as the table spells its group. The lookup returns the group as a
    // string_view, so comparing it with this pointer compares characters, not addresses.
    const char* group;
    // Counted from 1 and starting again in each group, so it means nothing without the group: row
    // 9 of edge_cases and row 9 of knowledge_facts are different rows. Inserting a row in the
    // middle of a group moves every later row of that group up by one, and the numbers here have
    // to move with them.
    std::size_t row;
    // Does double duty. The first test expects the patterns to find it, and the second uses it as
    // the key that fetches the row's reply and provenance, against which the other two wordings
    // are then judged as well. If the patterns stop finding this wording, the row cannot be judged
    // at all.
    const char* question;  // the row's plain question
    // Has to differ in form, not just in a particle, to be worth having. For knowledge_facts 8 the
    // plain form puts the superlative straight after the river, while this one puts a "which"
    // between them; for comparisons 1 the two names swap places. A pattern or declaration tied to
    // one word order passes the plain question and fails here.
    const char* reworded;  // the same question in other words
    // May still hold Thai words, as in "What does กินปูนร้อนท้อง mean?", and those can be enough
    // for a Thai pattern to find it. If it is found, it must be by this same row; if not, the
    // first test says nothing about it. The second test needs it answered in either case.
    const char* english;   // asked in English, answered by the row's declaration
};

// Holds one entry per table row, in the table's own numbering: 28 edge_cases, 24 thai_proverbs, 31
// thai_culture, 20 comparisons, 21 explanations and 83 knowledge_facts, 207 in all. A new row
// needs a new entry here, and a row must not be entered twice, because the closing check of the
// first test compares totals only. Some rows sit close together on purpose of meaning: "What is
// blockchain?" belongs to explanations 2 and "How does blockchain work?" to knowledge_facts 76, so
// widening one pattern can take the other's question.
constexpr Sample SAMPLES[] = {
    {"edge_cases", 1, "1 กิโลกรัมของเหล็กกับขนนก อะไรหนักกว่ากัน", "ขนนก 1 กิโลกับเหล็ก 1 กิโล อะไรหนักกว่า", "Which is heavier, 1 kg of iron or 1 kg of feathers?"},
    {"edge_cases", 2, "มีกี่เดือนที่มี 28 วัน", "เดือนอะไรบ้างที่มี 28 วัน", "How many months have 28 days?"},
    {"edge_cases", 3, "ไก่กับไข่อะไรมาก่อน", "ไข่หรือไก่ อะไรเกิดก่อนกัน", "Which came first, the chicken or the egg?"},
    {"edge_cases", 4, "ถ้าวิ่งแข่งแล้วแซงคนที่ 2 จะได้อันดับเท่าไหร่", "วิ่งแซงคนที่อยู่อันดับ 2 จะได้ที่เท่าไหร่", "If you overtake the second person in a race, what place are you in?"},
    {"edge_cases", 5, "มีไข่ 6 ฟอง ตอกแตก 2 ทอด 2 กิน 2 เหลือกี่ฟอง", "ไข่ 6 ฟอง แตก 2 ฟอง ทอด 2 ฟอง กิน 2 ฟอง เหลือไข่กี่ฟอง", "I have 6 eggs: 2 cracked, 2 fried and 2 eaten. How many eggs are left?"},
    {"edge_cases", 6, "คนขับรถแท็กซี่ไปสวนทางวันเวย์ผ่านหน้าตำรวจ ทำไมไม่โดนจับ", "ทำไมคนขับแท็กซี่ขับสวนทางวันเวย์ผ่านตำรวจแล้วไม่โดนจับ", "Why was the taxi driver going the wrong way down a one way street not arrested by the police?"},
    {"edge_cases", 7, "มีวัว 17 ตัว ตายหมดยกเว้น 9 ตัว เหลือกี่ตัว", "วัว 17 ตัว ตายหมดยกเว้น 9 ตัว จะเหลือวัวกี่ตัว", "A farmer has 17 cows and all but 9 die. How many cows are left?"},
    {"edge_cases", 8, "ดวงอาทิตย์หมุนรอบโลกใช่ไหม", "ดวงอาทิตย์หมุนรอบโลกจริงหรือเปล่า", "Does the sun go around the earth?"},
    {"edge_cases", 9, "ก่อนจะค้นพบเอเวอเรสต์ ภูเขาอะไรสูงที่สุด", "ก่อนมีการค้นพบเอเวอเรสต์ ภูเขาลูกไหนสูงที่สุด", "Before Everest was discovered, what was the highest mountain?"},
    {"edge_cases", 10, "มีนกกา 10 ตัวบนต้นไม้ ยิงไป 1 ตัว เหลือกี่ตัว", "นกกา 10 ตัวเกาะต้นไม้ ยิงไป 1 ตัว จะเหลือนกกี่ตัว", "There are 10 birds on a tree and you shoot 1. How many birds are left?"},
    {"edge_cases", 11, "พ่อของคนในรูปเป็นลูกชายของพ่อผม คนในรูปเป็นใคร", "พ่อของคนในรูปคือลูกชายของพ่อฉัน แล้วคนในรูปเป็นใคร", "The father of the man in the picture is my father's son. Who is in the picture?"},
    {"edge_cases", 12, "มีไม้ขีดก้านเดียวในห้องมืด มีเทียนกับตะเกียง จะจุดอะไรก่อน", "มีไม้ขีดหนึ่งก้านในห้องมืด มีเทียนกับเตาผิง ต้องจุดอะไรก่อน", "You have one match in a dark room with a candle and a lamp. What do you light first?"},
    {"edge_cases", 13, "นายแพทย์คนหนึ่งมีน้องชาย แต่น้องชายไม่มีพี่ชาย เป็นไปได้อย่างไร", "นายแพทย์มีน้องชาย แต่น้องชายของเขาไม่มีพี่ชาย ทำไม", "A doctor has a brother, but the brother has no brother. How?"},
    {"edge_cases", 14, "คำอะไรในพจนานุกรมที่สะกดผิด", "ในพจนานุกรมมีคำไหนที่สะกดผิด", "Which word is spelled wrong in every dictionary?"},
    {"edge_cases", 15, "อะไรที่เรากินเป็นอาหารเช้าไม่ได้", "อะไรที่เราทานเป็นอาหารเช้าไม่ได้", "What can you never eat for breakfast?"},
    {"edge_cases", 16, "เครื่องบินตกตรงพรมแดน จะฝังศพผู้รอดชีวิตที่ไหน", "เครื่องบินตกตรงเส้นพรมแดน ฝังศพผู้รอดชีวิตที่ไหน", "A plane crashes on the border. Where do you bury the survivors?"},
    {"edge_cases", 17, "กำแพงเมืองจีนมองเห็นจากอวกาศได้จริงไหม", "มองเห็นกำแพงเมืองจีนจากอวกาศได้ไหม", "Is the Great Wall visible from space?"},
    {"edge_cases", 18, "คนเราใช้สมองแค่ 10% จริงไหม", "มนุษย์ใช้สมองเพียง 10% ใช่ไหม", "Do humans only use 10 percent of the brain?"},
    {"edge_cases", 19, "นโปเลียนตัวเตี้ยจริงไหม", "จริงหรือที่นโปเลียนเตี้ย", "Was Napoleon short?"},
    {"edge_cases", 20, "ค้างคาวตาบอดจริงหรือเปล่า", "ค้างคาวตาบอดใช่ไหม", "Are bats blind?"},
    {"edge_cases", 21, "สุนัขมองเห็นแค่สีขาวดำใช่ไหม", "สุนัขมองเห็นเป็นสีขาวดำจริงไหม", "Do dogs see only black and white?"},
    {"edge_cases", 22, "ไอน์สไตน์เคยสอบตกวิชาคณิตศาสตร์จริงไหม", "ไอน์สไตน์สอบตกคณิตศาสตร์ใช่ไหม", "Did Einstein fail math?"},
    {"edge_cases", 23, "ปลาทองมีความจำแค่ 3 วินาทีจริงไหม", "ปลาทองจำได้แค่ 3 วินาทีใช่ไหม", "Do goldfish have a 3 seconds memory?"},
    {"edge_cases", 24, "ไส้ตะกั่วดินสอเป็นพิษไหม", "ตะกั่วในดินสอเป็นพิษไหม", "Is pencil lead poison?"},
    {"edge_cases", 25, "กินวิตามินซีรักษาหวัดได้ไหม", "วิตามินซีช่วยรักษาหวัดได้จริงไหม", "Does vitamin C cure a cold?"},
    {"edge_cases", 26, "แมวดำนำโชคร้ายจริงไหม", "แมวดำโชคร้ายจริงหรือ", "Are black cats unlucky?"},
    {"edge_cases", 27, "โยนเหรียญ 10 ครั้งออกหัวทุกครั้ง ครั้งที่ 11 จะออกอะไร", "โยนเหรียญ 10 ครั้ง ออกหัวทุกครั้ง ครั้งที่ 11 จะออกหัวไหม", "You toss a coin 10 times and get heads every time. What comes up the 11th time?"},
    {"edge_cases", 28, "แม่ไก่ 12 ตัว ออกไข่ตัวละ 1 ฟองต่อ 1 วัน ต้องใช้กี่วันถึงจะได้ไข่ 1 โหล", "แม่ไก่ 12 ตัว ไข่ตัวละ 1 ฟองต่อวัน ต้องใช้กี่วันจึงได้ไข่ 1 โหล", "12 hens each lay 1 egg a day. How many days for a dozen eggs?"},

    {"thai_proverbs", 1, "น้ำขึ้นให้รีบตักหมายถึงอะไร", "สำนวนน้ำขึ้นให้รีบตักแปลว่าอะไร", "What does the Thai proverb น้ำขึ้นให้รีบตัก mean?"},
    {"thai_proverbs", 2, "สำนวนกินปูนร้อนท้อง", "กินปูนร้อนท้องหมายความว่าอะไร", "What does กินปูนร้อนท้อง mean?"},
    {"thai_proverbs", 3, "ขี่ช้างจับตั๊กแตนแปลว่าอะไร", "สำนวนขี่ช้างจับตั๊กแตนหมายถึงอะไร", "What does the saying ขี่ช้างจับตั๊กแตน mean?"},
    {"thai_proverbs", 4, "น้ำท่วมทุ่ง ผักบุ้งโหรงเหรง หมายถึง", "น้ำท่วมทุ่งผักบุ้งโหรงเหรงแปลว่าอะไร", "Meaning of the proverb น้ำท่วมทุ่ง ผักบุ้งโหรงเหรง"},
    {"thai_proverbs", 5, "ตำน้ำพริกละลายแม่น้ำคืออะไร", "ตำน้ำพริกละลายแม่น้ำหมายความว่าอย่างไร", "What does ตำน้ำพริกละลายแม่น้ำ mean?"},
    {"thai_proverbs", 6, "รำไม่ดีโทษปี่โทษกลอง", "สำนวนรำไม่ดีโทษปี่โทษกลองหมายถึงอะไร", "What does รำไม่ดีโทษปี่โทษกลอง mean?"},
    {"thai_proverbs", 7, "ช้างตายทั้งตัวเอาใบบัวปิด หมายความว่า", "ช้างตายทั้งตัวเอาใบบัวปิดแปลว่าอะไร", "What does the proverb ช้างตายทั้งตัวเอาใบบัวปิด mean?"},
    {"thai_proverbs", 8, "ปิดทองหลังพระหมายถึงอะไร", "สำนวนปิดทองหลังพระแปลว่าอะไร", "What does ปิดทองหลังพระ mean?"},
    {"thai_proverbs", 9, "กินน้ำใต้ศอกคืออะไร", "สำนวนกินน้ำใต้ศอกหมายความว่าอะไร", "What does the idiom กินน้ำใต้ศอก mean?"},
    {"thai_proverbs", 10, "ขิงก็รา ข่าก็แรง", "ขิงก็รา ข่าก็แรง หมายถึงอะไร", "What does ขิงก็รา ข่าก็แรง mean?"},
    {"thai_proverbs", 11, "รักยาวให้บั่น รักสั้นให้ต่อ หมายถึงอะไร", "สำนวนรักยาวให้บั่น รักสั้นให้ต่อ แปลว่าอะไร", "What does รักยาวให้บั่น รักสั้นให้ต่อ mean?"},
    {"thai_proverbs", 12, "วัวหายล้อมคอกแปลว่าอะไร", "สำนวนวัวหายล้อมคอกหมายถึงอะไร", "What does the proverb วัวหายล้อมคอก mean?"},
    {"thai_proverbs", 13, "เห็นช้างขี้ ขี้ตามช้าง", "เห็นช้างขี้ ขี้ตามช้าง หมายความว่าอะไร", "What does เห็นช้างขี้ ขี้ตามช้าง mean?"},
    {"thai_proverbs", 14, "ได้อย่างเสียอย่างหมายถึง", "สำนวนได้อย่างเสียอย่างแปลว่าอะไร", "What does ได้อย่างเสียอย่าง mean?"},
    {"thai_proverbs", 15, "กระต่ายตื่นตูมคืออะไร", "สำนวนกระต่ายตื่นตูมหมายถึงอะไร", "What does กระต่ายตื่นตูม mean?"},
    {"thai_proverbs", 16, "อย่าชิงสุกก่อนห่าม", "อย่าชิงสุกก่อนห่าม หมายความว่าอะไร", "What does อย่าชิงสุกก่อนห่าม mean?"},
    {"thai_proverbs", 17, "สี่เท้ายังรู้พลาด นักปราชญ์ยังรู้พลั้ง", "สี่เท้ายังรู้พลาด นักปราชญ์ยังรู้พลั้ง แปลว่าอะไร", "What does สี่เท้ายังรู้พลาด นักปราชญ์ยังรู้พลั้ง mean?"},
    {"thai_proverbs", 18, "งมเข็มในมหาสมุทร", "สำนวนงมเข็มในมหาสมุทรหมายถึงอะไร", "What does งมเข็มในมหาสมุทร mean?"},
    {"thai_proverbs", 19, "เกลือเป็นหนอนหมายถึงอะไร", "สำนวนเกลือเป็นหนอนแปลว่าอะไร", "What does the idiom เกลือเป็นหนอน mean?"},
    {"thai_proverbs", 20, "ผักชีโรยหน้าคืออะไร", "สำนวนผักชีโรยหน้าหมายความว่าอะไร", "What does ผักชีโรยหน้า mean?"},
    {"thai_proverbs", 21, "อย่าดูถูกน้ำบ่อหน้า", "อย่าดูถูกน้ำบ่อหน้าหมายถึงอะไร", "What does อย่าดูถูกน้ำบ่อหน้า mean?"},
    {"thai_proverbs", 22, "กว่าถั่วจะสุก งาก็ไหม้", "กว่าถั่วจะสุก งาก็ไหม้ แปลว่าอะไร", "What does กว่าถั่วจะสุก งาก็ไหม้ mean?"},
    {"thai_proverbs", 23, "คนรักเท่าผืนหนัง คนชังเท่าผืนเสื่อ", "คนรักเท่าผืนหนัง คนชังเท่าผืนเสื่อ หมายถึงอะไร", "What does คนรักเท่าผืนหนัง คนชังเท่าผืนเสื่อ mean?"},
    {"thai_proverbs", 24, "หนีเสือปะจระเข้หมายถึงอะไร", "สำนวนหนีเสือปะจระเข้แปลว่าอะไร", "What does หนีเสือปะจระเข้ mean?"},

    {"thai_culture", 1, "ราชาศัพท์ของคำว่ากินสำหรับพระมหากษัตริย์", "ราชาศัพท์ของคำว่ากินคืออะไร", "What is the royal word for กิน?"},
    {"thai_culture", 2, "นอนราชาศัพท์ว่าอะไร", "ราชาศัพท์ของคำว่านอนคืออะไร", "What is the royal word for นอน?"},
    {"thai_culture", 3, "ราชาศัพท์คำว่าพูดของพระมหากษัตริย์", "พูด ราชาศัพท์ใช้คำว่าอะไร", "What is the royal word for พูด?"},
    {"thai_culture", 4, "ตาย ราชาศัพท์ใช้ว่าอะไร", "ราชาศัพท์ของคำว่าตายสำหรับพระมหากษัตริย์", "What is the royal word for ตาย?"},
    {"thai_culture", 5, "เดินราชาศัพท์ใช้คำว่าอะไร", "ราชาศัพท์ของคำว่าเดินคืออะไร", "What is the royal word for เดิน?"},
    {"thai_culture", 6, "พระบรมราชโองการหมายถึงอะไร", "คำว่าพระบรมราชโองการคืออะไร", "What does พระบรมราชโองการ mean?"},
    {"thai_culture", 7, "ทรงพระกรุณาใช้กับใคร", "คำว่าทรงพระกรุณาหมายถึงอะไร", "What does ทรงพระกรุณา mean?"},
    {"thai_culture", 8, "ราชาศัพท์ของลูกชาย", "พระราชโอรสคืออะไร", "What is the royal word for ลูกชาย?"},
    {"thai_culture", 9, "บ้านราชาศัพท์ว่าอะไร", "ราชาศัพท์ของคำว่าบ้านคืออะไร", "What is the royal word for บ้าน?"},
    {"thai_culture", 10, "ป่วยราชาศัพท์ใช้คำว่า", "ราชาศัพท์ของคำว่าป่วยคืออะไร", "What is the royal word for ป่วย?"},
    {"thai_culture", 11, "พระราชทานคืออะไร", "คำว่าพระราชทานหมายถึงอะไร", "What does พระราชทาน mean?"},
    {"thai_culture", 12, "ราชาศัพท์ของเสื้อผ้า", "ฉลองพระองค์คืออะไร", "What is the royal word for เสื้อผ้า?"},
    {"thai_culture", 13, "ราชาศัพท์ของดูหนัง", "ทอดพระเนตรคืออะไร", "What is the royal word for ดู?"},
    {"thai_culture", 14, "ราชาศัพท์ของมือ", "พระหัตถ์คืออะไร", "What is the royal word for มือ?"},
    {"thai_culture", 15, "ราชาศัพท์ของหัว", "พระเศียรคืออะไร", "What is the royal word for หัว?"},
    {"thai_culture", 16, "พระอภัยมณีเป็นผลงานของใคร", "ใครแต่งพระอภัยมณี", "Who wrote พระอภัยมณี?"},
    {"thai_culture", 17, "ขุนแผนอยู่ในวรรณคดีเรื่องอะไร", "ขุนแผนเป็นตัวละครในวรรณคดีเรื่องไหน", "ขุนแผน is a character of which วรรณคดี?"},
    {"thai_culture", 18, "อิเหนามาจากประเทศอะไร", "อิเหนามีต้นกำเนิดจากประเทศไหน", "Where does อิเหนา come from?"},
    {"thai_culture", 19, "นิราศภูเขาทองใครเป็นคนเขียน", "ใครเขียนนิราศภูเขาทอง", "Who wrote นิราศภูเขาทอง?"},
    {"thai_culture", 20, "มัทนะพาธาเป็นพระราชนิพนธ์ของใคร", "ใครเป็นผู้แต่งมัทนะพาธา", "Who wrote มัทนะพาธา?"},
    {"thai_culture", 21, "สามก๊กแปลมาจากภาษาอะไร", "สามก๊กฉบับภาษาไทยแปลจากต้นฉบับภาษาอะไร", "What language was สามก๊ก translated from?"},
    {"thai_culture", 22, "ลักษณนามของพระภิกษุคืออะไร", "ลักษณนามของพระสงฆ์ใช้ว่าอะไร", "What is the classifier for พระสงฆ์?"},
    {"thai_culture", 23, "ลักษณนามของช้างคืออะไร", "ช้างใช้ลักษณนามว่าอะไร", "What is the classifier for ช้าง?"},
    {"thai_culture", 24, "ภาษาไทยมีวรรณยุกต์กี่เสียง", "วรรณยุกต์ในภาษาไทยมีกี่เสียง", "How many tones does ภาษาไทย have?"},
    {"thai_culture", 25, "พยัญชนะไทยมีกี่ตัว", "ภาษาไทยมีพยัญชนะกี่ตัว", "How many consonants (พยัญชนะ) does Thai have?"},
    {"thai_culture", 26, "ภาษาไทยอยู่ในตระกูลภาษาอะไร", "ภาษาไทยจัดอยู่ในตระกูลภาษาอะไร", "Which language family is ภาษาไทย in?"},
    {"thai_culture", 27, "แอ่วในภาษาเหนือหมายถึงอะไร", "คำว่าแอ่วหมายถึงอะไร", "What does แอ่ว mean in northern Thai?"},
    {"thai_culture", 28, "คำว่าสิ ภาษาอีสานแปลว่าอะไร", "คำว่า สิ ในภาษาอีสานหมายถึงอะไร", "What does สิ mean in Isan?"},
    {"thai_culture", 29, "คำว่า บ่ ภาษาเหนือแปลว่าอะไร", "บ่ ในภาษาอีสานหมายถึงอะไร", "What does บ่ mean in northern Thai?"},
    {"thai_culture", 30, "คำว่าม่วนหมายถึงอะไร", "ม่วนในภาษาเหนือแปลว่าอะไร", "What does ม่วน mean?"},
    {"thai_culture", 31, "คำว่าเว้าในภาษาอีสานหมายถึงอะไร", "เว้าภาษาอีสานแปลว่าอะไร", "What does เว้า mean in Isan?"},

    {"comparisons", 1, "เปรียบเทียบ Python กับ Java", "Java vs Python ต่างกันอย่างไร", "Compare Python vs Java"},
    {"comparisons", 2, "เปรียบเทียบ SSD กับ HDD", "HDD vs SSD อันไหนดีกว่า", "What is the difference between SSD and HDD?"},
    {"comparisons", 3, "เทียบ iPhone กับ Android", "Android vs iPhone ต่างกันยังไง", "Compare iPhone and Android"},
    {"comparisons", 4, "เปรียบเทียบประชาธิปไตยกับเผด็จการ", "เทียบประชาธิปไตยกับเผด็จการ", "What is the difference between democracy and dictatorship?"},
    {"comparisons", 5, "เทียบ Windows กับ macOS", "macOS vs Windows", "Compare Windows vs macOS"},
    {"comparisons", 6, "เปรียบเทียบ WiFi กับ Ethernet", "Ethernet vs WiFi ต่างกันอย่างไร", "What is the difference between WiFi and Ethernet?"},
    {"comparisons", 7, "เปรียบเทียบรถยนต์ไฟฟ้ากับรถใช้น้ำมัน", "เปรียบเทียบรถ EV กับรถ ICE", "Compare EV and ICE cars"},
    {"comparisons", 8, "เปรียบเทียบ RAM กับ Storage", "เทียบ RAM กับ Storage ต่างกันอย่างไร", "What is the difference between RAM and storage?"},
    {"comparisons", 9, "เปรียบเทียบ HTTP กับ HTTPS", "HTTPS vs HTTP ต่างกันอย่างไร", "What is the difference between HTTP and HTTPS?"},
    {"comparisons", 10, "เปรียบเทียบ SQL กับ NoSQL", "NoSQL vs SQL", "Compare SQL vs NoSQL databases"},
    {"comparisons", 11, "เปรียบเทียบ REST กับ GraphQL", "GraphQL vs REST ต่างกันอย่างไร", "Compare REST and GraphQL"},
    {"comparisons", 12, "เปรียบเทียบ Monolith กับ Microservices", "เทียบ Monolith กับ Microservice", "Monolith vs microservices: what is the difference?"},
    {"comparisons", 13, "เปรียบเทียบ React กับ Vue", "เทียบ React กับ Vue อันไหนดีกว่า", "Compare React and Vue"},
    {"comparisons", 14, "เปรียบเทียบ TCP กับ UDP", "เทียบ TCP กับ UDP ต่างกันยังไง", "What is the difference between TCP and UDP?"},
    {"comparisons", 15, "เปรียบเทียบ Docker กับ VM", "เทียบ Docker กับ Virtual Machine", "Compare Docker vs virtual machine"},
    {"comparisons", 16, "เปรียบเทียบ PoW กับ PoS", "เทียบ Proof of Work กับ Proof of Stake", "What is the difference between proof of work and proof of stake?"},
    {"comparisons", 17, "เปรียบเทียบ TypeScript กับ JavaScript", "TypeScript vs JavaScript ต่างกันอย่างไร", "Compare TypeScript and JavaScript"},
    {"comparisons", 18, "เปรียบเทียบ Laptop กับ Desktop", "เทียบ Laptop กับ Desktop อันไหนดีกว่า", "Laptop vs desktop: which is better?"},
    {"comparisons", 19, "เปรียบเทียบหลอด LED กับหลอดไส้", "เทียบหลอดไฟ LED กับหลอดไส้", "Compare LED and incandescent bulbs (หลอดไส้)"},
    {"comparisons", 20, "เปรียบเทียบ 4G กับ 5G", "4G vs 5G ต่างกันอย่างไร", "What is the difference between 4G and 5G?"},

    {"explanations", 1, "AI คืออะไร", "ปัญญาประดิษฐ์คืออะไร", "What is AI?"},
    {"explanations", 2, "บล็อกเชนคืออะไร", "Blockchain ทำงานอย่างไร", "What is blockchain?"},
    {"explanations", 3, "Machine Learning คืออะไร", "Machine Learning ทำงานอย่างไร", "What is machine learning?"},
    {"explanations", 4, "ทำไมท้องฟ้าเป็นสีฟ้า", "ท้องฟ้าเป็นสีฟ้าเพราะอะไร", "Why is the sky blue?"},
    {"explanations", 5, "ทำไมน้ำทะเลถึงเค็ม", "เพราะอะไรน้ำทะเลจึงเค็ม", "Why is the sea salty?"},
    {"explanations", 6, "ทำไมน้ำแข็งลอยน้ำได้", "เพราะอะไรน้ำแข็งจึงลอยน้ำ", "Why does ice float?"},
    {"explanations", 7, "WiFi ทำงานอย่างไร", "WiFi คืออะไร", "How does WiFi work?"},
    {"explanations", 8, "GPS ระบุตำแหน่งได้อย่างไร", "GPS ทำงานอย่างไร", "How does GPS work?"},
    {"explanations", 9, "ทำไมฤดูกาลถึงเปลี่ยน", "เพราะอะไรฤดูจึงเปลี่ยน", "Why do the seasons change?"},
    {"explanations", 10, "ทำไมถึงเกิดสายรุ้ง", "เพราะอะไรจึงมีสายรุ้ง", "Why do rainbows form?"},
    {"explanations", 11, "เครื่องบินบินได้อย่างไร", "ทำไมเครื่องบินลอยได้", "How does a plane fly?"},
    {"explanations", 12, "ทำไมคนเราต้องนอนหลับ", "ทำไมเราต้องนอนหลับ", "Why do we need to sleep?"},
    {"explanations", 13, "ไมโครเวฟอุ่นอาหารได้อย่างไร", "ไมโครเวฟทำงานอย่างไร", "How does a microwave work?"},
    {"explanations", 14, "ทำไมดวงจันทร์มีข้างขึ้นข้างแรม", "ทำไมพระจันทร์มีข้างขึ้นข้างแรม", "Why does the moon have phases?"},
    {"explanations", 15, "ทำไมโลหะนำไฟฟ้าได้", "เพราะอะไรโลหะจึงนำไฟฟ้า", "Why do metals conduct electricity?"},
    {"explanations", 16, "ทำไมเหล็กถึงเป็นสนิม", "เพราะอะไรเหล็กจึงเป็นสนิม", "Why does iron rust?"},
    {"explanations", 17, "วัคซีนทำงานอย่างไร", "วัคซีนมีกลไกอย่างไร", "How do vaccines work?"},
    {"explanations", 18, "แผ่นดินไหวเกิดจากอะไร", "แผ่นดินไหวมีสาเหตุจากอะไร", "What causes earthquakes?"},
    {"explanations", 19, "ทำไมยาปฏิชีวนะรักษาไวรัสไม่ได้", "เพราะอะไรยาปฏิชีวนะใช้กับไวรัสไม่ได้", "Why don't antibiotics work on viruses?"},
    {"explanations", 20, "เสียงเดินทางได้อย่างไร", "เสียงเป็นคลื่นอย่างไร", "How does sound travel?"},
    {"explanations", 21, "QR Code ทำงานอย่างไร", "QR Code คืออะไร ทำงานอย่างไร", "How does a QR code work?"},

    {"knowledge_facts", 1, "ประเทศไทยมีกี่จังหวัด", "เมืองไทยมีกี่จังหวัด", "How many provinces does Thailand have?"},
    {"knowledge_facts", 2, "เมืองหลวงของประเทศไทยคือที่ไหน", "ประเทศไทยมีเมืองหลวงชื่ออะไร", "What is the capital of Thailand?"},
    {"knowledge_facts", 3, "เมืองหลวงของญี่ปุ่นคืออะไร", "ญี่ปุ่นมีเมืองหลวงชื่ออะไร", "What is the capital of Japan?"},
    {"knowledge_facts", 4, "เมืองหลวงของฝรั่งเศส", "เมืองหลวงของประเทศฝรั่งเศสคือเมืองอะไร", "What is the capital city of France?"},
    {"knowledge_facts", 5, "เมืองหลวงของออสเตรเลียคืออะไร", "ออสเตรเลียมีเมืองหลวงชื่ออะไร", "What is the capital of Australia?"},
    {"knowledge_facts", 6, "โลกมีกี่ทวีป", "ทวีปในโลกมีอะไรบ้าง", "How many continents are there in the world?"},
    {"knowledge_facts", 7, "มหาสมุทรในโลกมีอะไรบ้าง", "โลกมีกี่มหาสมุทร", "How many oceans are there on Earth?"},
    {"knowledge_facts", 8, "แม่น้ำที่ยาวที่สุดในโลกคืออะไร", "แม่น้ำสายไหนยาวที่สุดในโลก", "What is the longest river in the world?"},
    {"knowledge_facts", 9, "ภูเขาที่สูงที่สุดในโลก", "ยอดเขาที่สูงที่สุดในโลกคืออะไร", "What is the highest mountain in the world?"},
    {"knowledge_facts", 10, "ทวีปที่ใหญ่ที่สุดคืออะไร", "ทวีปไหนมีพื้นที่กว้างที่สุด", "What is the largest continent?"},
    {"knowledge_facts", 11, "ทะเลทรายที่ใหญ่ที่สุดในโลก", "ทะเลทรายที่กว้างที่สุดในโลกคืออะไร", "What is the largest desert in the world?"},
    {"knowledge_facts", 12, "ประเทศที่ใหญ่ที่สุดในโลก", "ประเทศที่มีพื้นที่ใหญ่ที่สุดในโลกคืออะไร", "What is the biggest country in the world?"},
    {"knowledge_facts", 13, "ประเทศที่มีประชากรมากที่สุด", "ประเทศไหนมีประชากรเยอะที่สุดในโลก", "Which country has the most people?"},
    {"knowledge_facts", 14, "กำแพงเมืองจีนยาวกี่กิโลเมตร", "กำแพงเมืองจีนมีความยาวเท่าไร", "How long is the Great Wall of China?"},
    {"knowledge_facts", 15, "กำแพงเมืองจีนอยู่ประเทศอะไร", "กำแพงเมืองจีนตั้งอยู่ในประเทศอะไร", "In which country is the Great Wall?"},
    {"knowledge_facts", 16, "ทะเลสาบน้ำจืดที่ใหญ่ที่สุดในโลก", "ทะเลสาบที่ใหญ่ที่สุดในโลกคืออะไร", "What is the largest lake in the world?"},
    {"knowledge_facts", 17, "แม่น้ำเจ้าพระยาไหลลงสู่ที่ไหน", "แม่น้ำเจ้าพระยาไหลลงอ่าวอะไร", "Where does the Chao Phraya river flow into?"},
    {"knowledge_facts", 18, "จังหวัดที่เล็กที่สุดในประเทศไทย", "ไทยมีจังหวัดไหนเล็กที่สุด", "What is the smallest province of Thailand?"},
    {"knowledge_facts", 19, "เมืองหลวงเก่าของไทยคือที่ไหน", "เมืองหลวงก่อนกรุงเทพของไทยคือเมืองอะไร", "What was the former capital of Thailand?"},
    {"knowledge_facts", 20, "วัดพระแก้วอยู่จังหวัดอะไร", "วัดพระแก้วตั้งอยู่ในจังหวัดไหน", "In which province is วัดพระแก้ว?"},
    {"knowledge_facts", 21, "อัลคาทราซคืออะไร", "Alcatraz คืออะไร", "What is Alcatraz?"},
    {"knowledge_facts", 22, "สกุลเงินของญี่ปุ่นคืออะไร", "ญี่ปุ่นใช้สกุลเงินอะไร", "What is the currency of Japan?"},
    {"knowledge_facts", 23, "ภาษาที่มีคนพูดมากที่สุดในโลก", "ภาษาที่คนใช้พูดมากที่สุดในโลกคือภาษาอะไร", "What is the most spoken language in the world?"},
    {"knowledge_facts", 24, "ภาษาราชการของบราซิลคืออะไร", "บราซิลพูดภาษาอะไร", "What language is spoken in Brazil?"},
    {"knowledge_facts", 25, "น้ำเดือดที่กี่องศา", "จุดเดือดของน้ำคือกี่องศาเซลเซียส", "What is the boiling point of water in Fahrenheit?"},
    {"knowledge_facts", 26, "ดวงอาทิตย์เป็นดาวประเภทอะไร", "ดวงอาทิตย์เป็นดาวชนิดไหน", "What kind of star is the sun?"},
    {"knowledge_facts", 27, "สัตว์บกที่ใหญ่ที่สุดในโลก", "สัตว์บกตัวไหนใหญ่ที่สุด", "What is the largest land animal?"},
    {"knowledge_facts", 28, "ดาวเคราะห์ที่ใกล้ดวงอาทิตย์ที่สุด", "ดาวเคราะห์ดวงไหนใกล้ดวงอาทิตย์ที่สุด", "Which planet is nearest to the sun?"},
    {"knowledge_facts", 29, "ดาวเคราะห์ที่ใหญ่ที่สุดในระบบสุริยะ", "ดาวเคราะห์ดวงไหนใหญ่ที่สุดในระบบสุริยะ", "What is the largest planet in the solar system?"},
    {"knowledge_facts", 30, "ระบบสุริยะมีดาวเคราะห์กี่ดวง", "ดาวเคราะห์ในระบบสุริยะมีกี่ดวง", "How many planets are in the solar system?"},
    {"knowledge_facts", 31, "สูตรเคมีของน้ำคืออะไร", "น้ำมีสูตรเคมีว่าอะไร", "What is the chemical formula of water?"},
    {"knowledge_facts", 32, "1 ปีมีกี่วัน", "1 ปี มีกี่วัน", "How many days are there in a year?"},
    {"knowledge_facts", 33, "ใบไม้ส่วนใหญ่มีสีอะไร", "ใบไม้มีสีอะไรเป็นส่วนใหญ่", "What colour are most leaves?"},
    {"knowledge_facts", 34, "มนุษย์มีกระดูกกี่ชิ้น", "กระดูกของมนุษย์มีกี่ชิ้น", "How many bones does a human have?"},
    {"knowledge_facts", 35, "DNA ย่อมาจากอะไร", "DNA คืออะไร", "What does DNA stand for?"},
    {"knowledge_facts", 36, "ธาตุที่เบาที่สุดคืออะไร", "ธาตุอะไรเบาที่สุด", "What is the lightest element?"},
    {"knowledge_facts", 37, "แสงเดินทางเร็วกี่กิโลเมตรต่อวินาที", "ความเร็วแสงกี่กิโลเมตรต่อวินาที", "What is the speed of light in km per second?"},
    {"knowledge_facts", 38, "E=mc2 หมายความว่าอะไร", "สมการของไอน์สไตน์ E=mc2 หมายถึงอะไร", "What does E=mc2 mean?"},
    {"knowledge_facts", 39, "โลกหมุนรอบตัวเองใช้เวลากี่ชั่วโมง", "โลกหมุนรอบตัวเองใช้เวลาเท่าไร", "How long does the earth take to turn once around itself?"},
    {"knowledge_facts", 40, "ธาตุที่มีสัญลักษณ์ O คืออะไร", "สัญลักษณ์ O คือธาตุอะไร", "Which element has the symbol O?"},
    {"knowledge_facts", 41, "ทองคำมีสัญลักษณ์ทางเคมีว่าอะไร", "สัญลักษณ์ทางเคมีของทองคำคืออะไร", "What is the chemical symbol of gold?"},
    {"knowledge_facts", 42, "เกลือแกงประกอบด้วยธาตุอะไร", "เกลือแกงประกอบด้วยธาตุอะไรบ้าง", "What is table salt made of?"},
    {"knowledge_facts", 43, "ก๊าซที่มีมากที่สุดในบรรยากาศ", "บรรยากาศมีก๊าซอะไรมากที่สุด", "What is the most abundant gas in the atmosphere?"},
    {"knowledge_facts", 44, "ก๊าซเรือนกระจกที่สำคัญที่สุด", "ก๊าซเรือนกระจกหลักคืออะไร", "What is the main greenhouse gas?"},
    {"knowledge_facts", 45, "เซลล์เม็ดเลือดแดงมีหน้าที่อะไร", "เซลล์เม็ดเลือดแดงทำหน้าที่อะไร", "What is the function of red blood cells?"},
    {"knowledge_facts", 46, "อวัยวะที่ใหญ่ที่สุดในร่างกาย", "ในร่างกายมนุษย์ อวัยวะที่ใหญ่ที่สุดคืออะไร", "What is the biggest organ of the human body?"},
    {"knowledge_facts", 47, "สัตว์เลี้ยงลูกด้วยนมที่วิ่งเร็วที่สุด", "สัตว์เลี้ยงลูกด้วยนมที่เร็วที่สุดคืออะไร", "What is the fastest land mammal?"},
    {"knowledge_facts", 48, "ชั้นบรรยากาศที่มนุษย์อาศัยอยู่คือชั้นอะไร", "มนุษย์อาศัยอยู่ในชั้นบรรยากาศชั้นไหน", "In which layer of the atmosphere do we live?"},
    {"knowledge_facts", 49, "การสังเคราะห์แสงใช้ก๊าซอะไร", "สังเคราะห์แสงใช้วัตถุดิบอะไร", "What gas does photosynthesis use?"},
    {"knowledge_facts", 50, "เอนไซม์ในน้ำลายย่อยแป้งคืออะไร", "น้ำลายมีเอนไซม์อะไรย่อยแป้ง", "What enzyme in saliva digests starch?"},
    {"knowledge_facts", 51, "ไมโทคอนเดรียมีหน้าที่อะไร", "ไมโทคอนเดรียทำหน้าที่อะไร", "What is the function of mitochondria?"},
    {"knowledge_facts", 52, "การสังเคราะห์แสงเปลี่ยนพลังงานอะไรเป็นอะไร", "พลังงานแสงอาทิตย์ในการสังเคราะห์แสงเปลี่ยนเป็นอะไร", "What energy does photosynthesis change into what?"},
    {"knowledge_facts", 53, "หน่วยวัดกระแสไฟฟ้าคืออะไร", "กระแสไฟฟ้ามีหน่วยวัดเป็นอะไร", "What is the unit of electric current?"},
    {"knowledge_facts", 54, "วิตามินซีพบในผลไม้อะไรบ้าง", "วิตามินซีพบมากในผลไม้อะไร", "Which fruits have vitamin C?"},
    {"knowledge_facts", 55, "ใครประดิษฐ์หลอดไฟ", "หลอดไฟประดิษฐ์โดยใคร", "Who invented the light bulb?"},
    {"knowledge_facts", 56, "ทฤษฎีสัมพัทธภาพเป็นของใคร", "ใครคิดทฤษฎีสัมพัทธภาพ", "Who proposed the theory of relativity?"},
    {"knowledge_facts", 57, "มนุษย์เหยียบดวงจันทร์ครั้งแรกปีอะไร", "คนเหยียบดวงจันทร์ครั้งแรกเมื่อปีอะไร", "When did a man first walk on the moon?"},
    {"knowledge_facts", 58, "ใครเสนอทฤษฎีวิวัฒนาการ", "ทฤษฎีวิวัฒนาการเสนอโดยใคร", "Who proposed the theory of evolution?"},
    {"knowledge_facts", 59, "รัชกาลที่ 9 มีพระนามว่าอะไร", "พระนามของรัชกาลที่ 9 คืออะไร", "What is the full name of King Rama 9?"},
    {"knowledge_facts", 60, "ใครก่อตั้ง Apple", "Apple ก่อตั้งโดยใคร", "Who founded Apple?"},
    {"knowledge_facts", 61, "ใครค้นพบเพนิซิลลิน", "เพนิซิลลินถูกค้นพบโดยใคร", "Who discovered penicillin?"},
    {"knowledge_facts", 62, "Linux ใครเป็นคนสร้าง", "Linux สร้างโดยใคร", "Who created Linux?"},
    {"knowledge_facts", 63, "สงครามโลกครั้งที่ 2 สิ้นสุดปีอะไร", "สงครามโลกครั้งที่ 2 จบในปีอะไร", "When did World War 2 end?"},
    {"knowledge_facts", 64, "ใครคิดค้น World Wide Web", "WWW คิดค้นโดยใคร", "Who invented the World Wide Web?"},
    {"knowledge_facts", 65, "ใครเสนอแบบจำลองอะตอมที่มีนิวเคลียส", "ใครคิดแบบจำลองอะตอมที่มีนิวเคลียส", "Who proposed the atom model with a nucleus?"},
    {"knowledge_facts", 66, "เศรษฐกิจพอเพียงเป็นปรัชญาของใคร", "ปรัชญาเศรษฐกิจพอเพียงเป็นของใคร", "Whose philosophy is the sufficiency economy?"},
    {"knowledge_facts", 67, "สยามเปลี่ยนชื่อเป็นประเทศไทยปีอะไร", "ประเทศไทยเปลี่ยนชื่อจากสยามเมื่อปี พ.ศ. อะไร", "When did Siam change its name to Thailand?"},
    {"knowledge_facts", 68, "สนธิสัญญาเบาว์ริงทำในสมัยไหน", "สนธิสัญญาเบาว์ริงทำขึ้นในรัชกาลไหน", "When was the Bowring treaty signed?"},
    {"knowledge_facts", 69, "พระบรมมหาราชวังสร้างสมัยรัชกาลที่เท่าไหร่", "พระบรมมหาราชวังสร้างในสมัยไหน", "When was the Grand Palace built?"},
    {"knowledge_facts", 70, "มหาวิทยาลัยแห่งแรกของไทยคืออะไร", "ไทยมีมหาวิทยาลัยแห่งแรกคือที่ไหน", "What was the first university in Thailand?"},
    {"knowledge_facts", 71, "ใครแต่งทำนองเพลงชาติไทย", "ใครแต่งเพลงชาติไทย", "Who composed the Thai national anthem (เพลงชาติไทย)?"},
    {"knowledge_facts", 72, "วันลอยกระทงตรงกับวันอะไร", "ลอยกระทงจัดขึ้นวันไหน เดือนอะไร", "When is Loy Krathong?"},
    {"knowledge_facts", 73, "Internet ย่อมาจากอะไร", "Internet ย่อมาจากคำว่าอะไร", "What does Internet stand for?"},
    {"knowledge_facts", 74, "GPT ย่อมาจากอะไร", "GPT ย่อมาจากคำว่าอะไร", "What does GPT stand for?"},
    {"knowledge_facts", 75, "TCP/IP คืออะไร", "TCP/IP หมายถึงอะไร", "What is TCP/IP?"},
    {"knowledge_facts", 76, "Blockchain มีหลักการอย่างไร", "Blockchain มีหลักการทำงานอย่างไร", "How does blockchain work?"},
    {"knowledge_facts", 77, "CRISPR คืออะไร", "CRISPR ใช้ทำอะไร", "What is CRISPR?"},
    {"knowledge_facts", 78, "Quantum computing ต่างจากคอมพิวเตอร์ทั่วไปอย่างไร", "Quantum computing คืออะไร", "How is quantum computing different from classical computing?"},
    {"knowledge_facts", 79, "หลุมดำคืออะไร", "black hole คืออะไร", "What is a black hole?"},
    {"knowledge_facts", 80, "ดาวนิวตรอนเกิดจากอะไร", "ดาวนิวตรอนเกิดขึ้นจากอะไร", "How does a neutron star form?"},
    {"knowledge_facts", 81, "ฟิวชันคืออะไร", "ปฏิกิริยาฟิวชันคือกระบวนการอะไร", "What is nuclear fusion?"},
    {"knowledge_facts", 82, "ค่าคงที่ของพลังค์คืออะไร", "Planck constant คืออะไร", "What is the Planck constant?"},
    {"knowledge_facts", 83, "เพลตเทกโทนิกคืออะไร", "plate tectonics คืออะไร", "What is plate tectonics?"},
};

// Relies on find returning the first row that matches: getting the expected group and row back
// proves both that the row's own pattern matches and that no earlier row does. A failure therefore
// has two possible causes, a pattern that is too narrow here or one that is too wide further up,
// and the reported row tells them apart. The checks inside the loop are non-fatal, so one run
// lists every misplaced question rather than stopping at the first.
TEST(CommonKnowledgeSamplesTest, EachRowIsReachedFirstByTheQuestionsItMeans) {
    // Counts entries, not successes, for the comparison with the table's size after the loop. It
    // is a size_t like size(), so that comparison does not mix signed and unsigned values.
    std::size_t count = 0;
    // Entries are independent of one another: the table is immutable and each entry names its own
    // row, so their order in the array has no effect on the result.
    for (const auto& s : SAMPLES) {
        // Raised before any lookup, so an entry whose questions fail is still counted. That keeps
        // the size check about coverage alone: a broken pattern shows up as its own failure and
        // does not also make the totals disagree.
        ++count;
        // Only the two Thai wordings must be found, since the patterns are written for Thai. The
        // English one is looked up separately below, where finding nothing is accepted.
        for (const char* q : {s.question, s.reworded}) {
            // Searches the patterns directly and leaves the declarations out, so a failure here
            // points at a pattern or at the order of the rows, never at the gate. A row whose
            // search exceeds the match limit counts as not matching, so a pattern that has become
            // too costly can appear here as nothing found or as a later row reached.
            const auto hit = get_common_knowledge_table().find(q);
            // Handled before the two comparisons because they dereference the result, and
            // dereferencing an empty optional is undefined behaviour. An ASSERT would also protect
            // them, but it would leave the test body and hide the state of all the entries after
            // this one.
            if (!hit) {
                // Records the failure and lets the test run on. The question is printed beside the
                // group and row because either of the two wordings may be the one that was missed.
                ADD_FAILURE() << s.group << " " << s.row << " finds nothing for " << q;
                // Belongs to the inner loop: it moves on to the other wording of the same entry,
                // not to the next entry, so a missed plain question still leaves the reworded and
                // English ones checked.
                continue;
            }
            // When this fails, gtest prints the expected and the reached group by itself; the
            // message adds the reached row number, which completes the address of the row that
            // took the question.
            EXPECT_EQ(hit->group, s.group) << q << " reached row " << hit->row;
            // Needed beside the group check because the numbers repeat between groups, and the
            // group check is needed for the same reason. If the highest-mountain question of
            // knowledge_facts 9 were caught by edge_cases 9, the riddle about Everest, both rows
            // would be 9 and only the group comparison would fail. If knowledge_facts 10 caught
            // it, the groups would agree and only this line would fail.
            EXPECT_EQ(hit->row, s.row) << q << " reached " << hit->group;
        }
        // An English question the Thai patterns happen to find is found by its own row.
        if (const auto hit = get_common_knowledge_table().find(s.english))
            EXPECT_TRUE(hit->group == s.group && hit->row == s.row) << s.english << " reached " << hit->group << " "
                                                                    << hit->row;
    }
    // Makes the samples cover the table as it grows. With 207 entries, adding a row without a
    // sample gives 207 against 208 and fails, and so does deleting a row while its sample stays.
    // It compares totals only, which is why each row must have exactly one entry.
    EXPECT_EQ(count, get_common_knowledge_table().size());
}

// Every row declares what it is about, and the questions it is meant for, in either language and in other
// words, are answered by that declaration alone: a row whose declaration leaves out a word its own
// questions need would never reach anyone, and a declaration fitted to one wording of its pattern loses
// every other.
TEST(CommonKnowledgeSamplesTest, EachRowsOwnQuestionsPassTheGateByItsDeclaration) {
    // Takes each entry in two steps: the patterns are used once, to fetch the row, and from then
    // on only the row's declaration is judged against the wordings. This separates a question that
    // the patterns do not find from one that is found but then refused.
    for (const auto& s : SAMPLES) {
        // Returns the reply together with its confidence, which plays no part here; the text and
        // the provenance in the reply are what the gate reads. The group and row reached are not
        // compared with the entry, because the first test already pins them. If that test fails
        // for an entry, the verdicts here may concern another row's declaration, so settle the
        // first test before reading this one.
        const auto hit = sourced_common_knowledge(s.question);
        // Fatal, unlike the check for a missing hit in the first test: the lines below need the
        // reply, and the test body ends at the first plain question that finds nothing. The
        // entries after it are then not judged in that run.
        ASSERT_TRUE(hit.has_value()) << s.question;
        // Refers into hit rather than copying, and its address is handed on below. That is valid
        // because hit lives until the end of this iteration, past the last use.
        const auto& p = hit->first.provenance;
        // The English wording is included although the patterns need not find it. A declaration
        // therefore has to cover the question in both languages: the row fetched with
        // เมืองหลวงของญี่ปุ่นคืออะไร must also answer "What is the capital of Japan?" by what it
        // declares.
        for (const char* q : {s.question, s.reworded, s.english}) {
            // Created anew for each wording, so words reported for one question cannot appear in
            // the message of the next.
            std::vector<std::string> left;
            // Called only for the words it writes through the last argument; its return value is
            // dropped, and the pass or fail comes from judge_reply below. The list holds this one
            // row's provenance, so no other row's declaration can account for a word. It has to
            // run before the check, because the failure message prints what it collected.
            v2::reasoning::judge_declared_knowledge(q, {&p}, &left);
            // Joined into one string because a vector cannot be streamed into a gtest message.
            std::string words;
            // The separator follows every word, the last one too: two words a and b give "a / b /
            // ", and an empty list gives an empty pair of brackets in the message. A slash rather
            // than a bare space keeps an item that itself contains spaces readable as one item.
            for (const std::string& w : left) words += w + " / ";
            // Compares the verdict's name rather than the enum value, so that a failure shows
            // which verdict came back. It is non-fatal, so all three wordings are reported. The
            // gate test puts the same kind of call to questions that must be refused, and the two
            // pull against each other: the capital of Japan row has to answer "What is the capital
            // of Japan?" here and refuse "What was the capital of Japan in 1600?" there. After
            // widening a declaration to make a wording pass here, run that test as well.
            EXPECT_EQ(v2::reasoning::verdict_name(v2::reasoning::judge_reply(q, hit->first.text, p)), "answers")
                << s.group << " " << s.row << ": " << q << " [" << words << "] " << p.to_dict().dump();
        }
    }
}

}  // namespace
}  // namespace pipeline::brain::v3
