/*
 * Drives the senses, the fusion and the whole perception system with generated input: images,
 * PDFs, short transcripts and pages from a local fake server. Files live under a temporary root,
 * which also sets variables such as PATH and the pixel cap. Results are mostly looked up by
 * feature type with find_feature, whose pointer leads into the signal vector, so that vector has
 * to outlive it. The vision tests depend on the order of calls, since a path already seen is
 * answered from memory until it is forgotten. The rendered-word test needs a tesseract program on
 * the machine's PATH.
 */
#include "pipeline/brain/v2/hub/perception.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/test_support.h"
#include "common/text.h"
#include "tests/fakes/fake_http_server.h"
#include "tools/parsers/pdf_fixture_test_support.h"
#include "tools/vision_test_images.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;

// The first signal wins when a type occurs more than once; nullptr means the type is absent, which
// several tests check for on purpose.
const SensorySignal* find_feature(const std::vector<SensorySignal>& signals, const std::string& type) {
    for (const SensorySignal& s : signals)
        if (s.feature_type == type) return &s;
    return nullptr;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    // Binary mode writes the bytes unchanged, which the damaged files and the PDF offsets below
    // rely on. The folder has to exist already.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(VisionSense, LayoutAndColoursOfGeneratedImages) {
    common::testing::TempRoot root;
    struct Case {
        int w, h;
        const char* layout;
    } cases[] = {{3000, 1000, "panoramic/banner"}, {2500, 2500, "high-resolution"}, {400, 1000, "portrait/tall"},
                 {800, 600, "standard"}};
    VisionSense vision;
    for (const Case& c : cases) {
        // The size is part of the name, so the four images have four memory keys, and the count
        // after the loop comes to 4.
        const auto path = root.path() / ("img" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png");
        tools::testing::write_png(path, tools::testing::blank_image(c.w, c.h));
        const auto signals = vision.perceive_image(path.string());
        const SensorySignal* layout = find_feature(signals, "layout");
        ASSERT_NE(layout, nullptr) << c.layout;
        // Expected in full for the first case: 3000x1000, PNG, panoramic/banner.
        EXPECT_EQ(layout->content, "ภาพ " + std::to_string(c.w) + "x" + std::to_string(c.h) + " PNG (" + c.layout + ")");
        EXPECT_EQ(layout->metadata["layout"], c.layout);
        EXPECT_EQ(layout->source, path.string());
        const SensorySignal* colours = find_feature(signals, "colors");
        ASSERT_NE(colours, nullptr);
        EXPECT_EQ(colours->content, "สีหลัก: ขาว");  // blank images are all white
    }
    EXPECT_EQ(vision.memory_size(), 4u);
}

TEST(VisionSense, ColourNamesFollowTheFirstMatchingRule) {
    // The last row matches no named colour and falls back to hex: 100, 10 and 200 are 64, 0a and
    // c8. It differs from the purple row only in its red value, 100 instead of 200.
    struct Case {
        int r, g, b;
        const char* name;
    } cases[] = {{255, 255, 255, "ขาว"},  {0, 0, 0, "ดำ"},       {200, 10, 10, "แดง"},   {10, 200, 10, "เขียว"},
                 {10, 10, 200, "น้ำเงิน"}, {250, 250, 10, "เหลือง"}, {250, 150, 10, "ส้ม"},    {200, 10, 200, "ม่วง"},
                 {180, 120, 90, "น้ำตาล"}, {120, 120, 120, "เทา"},   {100, 10, 200, "#640ac8"}};
    for (const Case& c : cases) EXPECT_EQ(color_name(c.r, c.g, c.b), c.name) << c.r << "," << c.g << "," << c.b;
}

TEST(VisionSense, ARepeatedPathIsAnsweredFromMemoryAndBadFilesGiveNothing) {
    common::testing::TempRoot root;
    VisionSense vision;
    const auto path = root.path() / "same.png";
    tools::testing::write_png(path, tools::testing::blank_image(3000, 1000));
    const auto first = vision.perceive_image(path.string());
    // The same path now holds a much smaller image, so an answer taken from the file would have
    // different content from the first.
    tools::testing::write_png(path, tools::testing::blank_image(100, 100));
    const auto second = vision.perceive_image(path.string());
    ASSERT_EQ(second.size(), first.size());
    EXPECT_EQ(second[0].content, first[0].content);  // the stored signals, though the file changed
    // The key is built from the same path and empty base64 text as the calls above; a different
    // pair would leave the old entry in place. The next call then has to read the new file.
    vision.forget(VisionSense::image_key(path.string(), ""));
    EXPECT_NE(vision.perceive_image(path.string())[0].content, first[0].content);

    // Truncated, not an image, or above the pixel cap: no signals, nothing stored.
    const auto truncated = root.path() / "cut.png";
    // Just the eight-byte PNG signature: it looks like a PNG from the start but holds no image
    // data.
    write_text(truncated, "\x89PNG\r\n\x1a\n");
    const auto huge = root.path() / "huge.png";
    // 400 by 400 is 160000 pixels, far above the cap of 1000 set next.
    tools::testing::write_png(huge, tools::testing::blank_image(400, 400));
    root.set("VELK_VISION_MAX_PIXELS", "1000");
    // Empties the memory of same.png, so that the final count of 0 shows that the three failed
    // reads stored nothing.
    vision.forget();
    EXPECT_TRUE(vision.perceive_image(truncated.string()).empty());
    EXPECT_TRUE(vision.perceive_image(huge.string()).empty());
    EXPECT_TRUE(vision.perceive_image((root.path() / "missing.png").string()).empty());
    EXPECT_EQ(vision.memory_size(), 0u);
}

TEST(VisionSense, TesseractReadsARenderedWordAndAMissingProgramIsSkipped) {
    common::testing::TempRoot root;
    const auto path = root.path() / "word.png";
    tools::testing::write_png(path, tools::testing::text_image(900, 300, {"HELLO WORLD"}, 72));
    {
        // Lives in its own block, apart from the second sense below.
        VisionSense vision;
        const auto read = vision.perceive_image(path.string());
        const SensorySignal* ocr = find_feature(read, "text_ocr");
        ASSERT_NE(ocr, nullptr);
        EXPECT_NE(ocr->content.find("HELLO"), std::string::npos) << ocr->content;
        EXPECT_DOUBLE_EQ(ocr->confidence, 0.7);
    }
    std::filesystem::create_directories(root.path() / "empty-bin");
    // PATH now leads to an empty folder, so a program looked up by name is not found.
    root.set("PATH", (root.path() / "empty-bin").string());
    // A new sense starts with an empty memory. The earlier one would answer this path with its
    // stored signals, text included, and the missing program would go unnoticed.
    VisionSense vision;
    const auto signals = vision.perceive_image(path.string());
    EXPECT_EQ(find_feature(signals, "text_ocr"), nullptr);
    EXPECT_NE(find_feature(signals, "layout"), nullptr);
}

TEST(VisionSense, SceneAnalyserResultsAndFailures) {
    common::testing::TempRoot root;
    const auto path = root.path() / "chart.png";
    tools::testing::write_png(path, tools::testing::blank_image(300, 300));
    // The fake puts the hint into its description, so the content check below also proves that the
    // hint reached the analyser. Its domain, "chart", comes out as the feature type.
    VisionSense charted([](const std::string&, bool, const std::string& hint) {
        return SceneReading{"กราฟแท่ง " + hint, "chart", 0.66, "local_custom", Json::object()};
    });
    const auto charted_signals = charted.perceive_image(path.string(), "", "sales");
    const SensorySignal* chart = find_feature(charted_signals, "chart");
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->content, "กราฟแท่ง sales");
    EXPECT_EQ(chart->metadata["provider"], "local_custom");

    // An analyser that throws must cost only its own signal; the layout is still expected.
    VisionSense broken([](const std::string&, bool, const std::string&) -> SceneReading {
        throw std::runtime_error("no engine");
    });
    EXPECT_NE(find_feature(broken.perceive_image(path.string()), "layout"), nullptr);
}

TEST(AudioSense, EmotionOfATranscript) {
    // Two positive words give 0.5 + 0.2 = 0.7 and three negative ones 0.8, while a question has a
    // fixed 0.6. The last row holds two positive words and one negative, so it stays positive.
    struct Case {
        const char* text;
        const char* label;
        double confidence;
    } cases[] = {{"ขอบคุณมาก เยี่ยมเลย", "เชิงบวก", 0.7},
                 {"I am so sad and tired and angry", "เชิงลบ", 0.8},
                 {"ทำไมฝนตก", "สงสัย/ถาม", 0.6},
                 {"รักและชอบแต่เศร้า", "เชิงบวก", 0.7}};
    for (const Case& c : cases) {
        const Json e = transcript_emotion(c.text);
        EXPECT_EQ(e.value("label", ""), c.label) << c.text;
        EXPECT_NEAR(e.value("confidence", 0.0), c.confidence, 1e-9) << c.text;
    }
    // No listed word occurs, so the object is empty and not a neutral label.
    EXPECT_TRUE(transcript_emotion("ฝนตก").empty());
}

TEST(AudioSense, TranscribesThroughTheServiceWithoutLeakingTheKey) {
    common::testing::TempRoot root;
    // The canned answer carries spaces around the text, a duration with two decimals and a
    // language name in full, so trimming, rounding to 3.0 and the step from "thai" to the short
    // code are all exercised.
    tests::fakes::FakeHttpServer server([](const tests::fakes::FakeHttpRequest&) {
        tests::fakes::FakeHttpResponse r;
        r.body = R"({"text":" ขอบคุณมาก เยี่ยมเลย ","duration":3.04,"language":"thai"})";
        return r;
    });
    TranscriptionConfig config;
    config.url = server.url() + "/v1/audio/transcriptions";
    config.api_key = "sk-secret-123";
    AudioSense audio(config);
    // The empty path makes the sense write the bytes to a temporary file. 4096 bytes are exactly
    // the 4KB expected below.
    const auto signals = audio.perceive_audio("", std::string(4096, '\0'), "th");
    ASSERT_EQ(server.request_count(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.header("authorization"), "Bearer sk-secret-123");
    EXPECT_NE(request.body.find("whisper-1"), std::string::npos);

    const SensorySignal* speech = find_feature(signals, "speech");
    ASSERT_NE(speech, nullptr);
    EXPECT_EQ(speech->content, "ขอบคุณมาก เยี่ยมเลย");
    EXPECT_EQ(find_feature(signals, "language")->content, "ภาษา: ไทย");
    EXPECT_EQ(find_feature(signals, "audio_meta")->content, "ไฟล์เสียง 3.0s (4KB)");
    EXPECT_EQ(find_feature(signals, "emotion")->content, "อารมณ์: เชิงบวก");
    // Content and metadata are both searched, since the key could end up in either.
    for (const SensorySignal& s : signals) {
        EXPECT_EQ(s.content.find("sk-secret"), std::string::npos);
        EXPECT_EQ(s.metadata.dump().find("sk-secret"), std::string::npos);
    }

    // Without a key nothing is sent and only the recording's facts remain.
    AudioSense keyless(TranscriptionConfig{config.url, std::nullopt, 5.0});
    // Ten bytes are still a regular file, so the size signal appears even though there is no
    // transcript.
    const auto meta_only = keyless.perceive_audio("", std::string(10, 'x'));
    ASSERT_EQ(meta_only.size(), 1u);
    EXPECT_EQ(meta_only[0].feature_type, "audio_meta");
    // Still the one request from the first part, which shows that the keyless call never reached
    // the server.
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(TouchSense, FileFactsAndContent) {
    common::testing::TempRoot root;
    TouchSense touch;
    const auto big = root.path() / "notes.txt";
    // 6000 bytes are 5KB in whole kilobytes, and the text is longer than the 5000 characters that
    // are kept, so the note about the cut is expected at the end.
    write_text(big, std::string(6000, 'a'));
    const auto signals = touch.perceive_file(big.string());
    ASSERT_EQ(signals.size(), 2u);
    EXPECT_EQ(signals[0].content, "ไฟล์ notes.txt (5KB)");
    EXPECT_EQ(signals[0].metadata["is_text"], true);
    EXPECT_EQ(signals[1].content, std::string(5000, 'a') + "\n... (ตัดเหลือ 5000 ตัวอักษรจาก 6000)");
    EXPECT_EQ(signals[1].metadata["language"], "text");

    // Binary bytes behind a text extension are decoded with replacement.
    const auto binary = root.path() / "tool.py";
    // 0xff and 0xfe never occur in valid UTF-8, so the content can pass the check below only if
    // they were replaced.
    write_text(binary, std::string("ok\xff\xfe", 4));
    const auto bin = touch.perceive_file(binary.string());
    ASSERT_EQ(bin.size(), 2u);
    EXPECT_TRUE(common::is_valid_utf8(bin[1].content));
    EXPECT_EQ(bin[1].metadata["language"], "python");

    // Other files give their facts only; a missing one nothing.
    write_text(root.path() / "data.bin", "xyz");
    EXPECT_EQ(touch.perceive_file((root.path() / "data.bin").string()).size(), 1u);
    EXPECT_TRUE(touch.perceive_file((root.path() / "nope.txt").string()).empty());
}

TEST(TouchSense, PdftotextReadsAPdf) {
    common::testing::TempRoot root;
    // A one-page PDF with the word "Perception" in a standard font.
    const std::string stream = "BT /F1 24 Tf 72 720 Td (Perception works) Tj ET";
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    // Notes where an object starts before appending it, because the cross-reference table needs
    // the byte offset of its "N 0 obj" line. The count after the push is the object's number, so
    // numbering starts at 1.
    const auto obj = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
    obj("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
    obj("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // Taken before the table is written, since startxref has to point at the table's first byte.
    const std::size_t xref = pdf.size();
    // Six entries: the free entry 0 and the five objects above.
    pdf += "xref\n0 6\n0000000000 65535 f \n";
    for (std::size_t o : offsets) {
        char line[32];
        // A table entry has to be exactly 20 bytes long, which is why there is a space before the
        // newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    const auto path = root.path() / "doc.pdf";
    write_text(path, pdf);

    TouchSense touch;
    const auto signals = touch.perceive_file(path.string());
    const SensorySignal* content = find_feature(signals, "file_content");
    ASSERT_NE(content, nullptr);
    EXPECT_NE(content->content.find("Perception works"), std::string::npos);
    EXPECT_EQ(content->metadata["type"], "pdf");
    EXPECT_DOUBLE_EQ(content->confidence, 0.8);
}

TEST(TouchSense, PdfLibraryReadsWhatPdftotextCannot) {
    common::testing::TempRoot root;
    const auto path = root.path() / "report.pdf";
    // Two pages, so the expected content also shows that pages are joined with a newline.
    tools::parsers::testing::write_pdf(path, {{{"First page of the report"}, {}, 0}, {{"Second page"}, {}, 0}});
    const auto damaged = root.path() / "damaged.pdf";
    write_text(damaged, "%PDF-1.4\nnot really a document");
    // One PATH without pdftotext, one whose pdftotext always fails.
    const auto empty_bin = root.path() / "empty-bin";
    const auto failing_bin = root.path() / "failing-bin";
    std::filesystem::create_directories(empty_bin);
    std::filesystem::create_directories(failing_bin);
    // The interpreter is named by its full path and exit is built into the shell, so the script
    // runs even when PATH holds nothing but its own folder.
    write_text(failing_bin / "pdftotext", "#!/bin/sh\nexit 1\n");
    // Without the execute permission the script could not run at all, and this case would be no
    // different from the empty folder.
    std::filesystem::permissions(failing_bin / "pdftotext", std::filesystem::perms::owner_all);

    TouchSense touch;
    for (const auto& bin : {empty_bin, failing_bin}) {
        // Replaces PATH as a whole, so a pdftotext installed on the machine cannot be found.
        root.set("PATH", bin.string());
        const auto signals = touch.perceive_file(path.string());
        const SensorySignal* content = find_feature(signals, "file_content");
        ASSERT_NE(content, nullptr) << bin;
        EXPECT_EQ(content->content, "First page of the report\nSecond page") << bin;
        EXPECT_DOUBLE_EQ(content->confidence, 0.8);
        EXPECT_EQ(content->metadata["type"], "pdf");
        // 24 characters, one newline and 11 characters make 36.
        EXPECT_EQ(content->metadata["char_count"], 36);

        // What neither can read gives the file's facts only.
        const auto unread = touch.perceive_file(damaged.string());
        ASSERT_EQ(unread.size(), 1u) << bin;
        EXPECT_EQ(unread[0].feature_type, "file_meta");
    }
}

TEST(TouchSense, WebPages) {
    // The filler of 60000 letters exceeds both limits checked below, 3000 characters of content
    // and a count of 50000. The gaps between the words test that runs of white space shrink to one
    // space.
    const std::string page = "<html><body><h1>Hello</h1>\n\n<p>ภาษา   ไทย</p>" + std::string(60000, 'x') + "</body></html>";
    // The page is captured by reference and declared before the server, so it is destroyed after
    // it.
    tests::fakes::FakeHttpServer server([&](const tests::fakes::FakeHttpRequest& r) {
        tests::fakes::FakeHttpResponse out;
        if (r.path == "/page") {
            out.content_type = "text/html; charset=utf-8";
            out.body = page;
        } else if (r.path == "/move") {
            // A redirect to a local file; following it would put that file's text into the signal.
            out.status = 302;
            out.headers.emplace_back("Location", "file:///etc/passwd");
        } else {
            out.body = "{}";
        }
        return out;
    });
    TouchSense touch;
    const auto got = touch.perceive_url(server.url() + "/page");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].content.starts_with("Hello ภาษา ไทย xxx")) << common::cp_prefix(got[0].content, 40);
    // Counted in characters, not bytes, which differ here because the page holds Thai text.
    EXPECT_EQ(common::cp_length(got[0].content), 3000u);
    EXPECT_LE(got[0].metadata["char_count"].get<int>(), 50000);
    EXPECT_DOUBLE_EQ(got[0].confidence, 0.7);
    EXPECT_EQ(server.requests()[0].header("user-agent"), "PLOVEX-Perception/1.0");

    EXPECT_TRUE(touch.perceive_url(server.url() + "/json").empty());  // not a text type

    // Three kinds of failure: a local port where no server is expected, a scheme that is neither
    // http nor https, and the redirect. All three must give one signal of low confidence that
    // names the address, unlike the JSON page above, which gives none.
    for (const std::string& url : {std::string("http://127.0.0.1:1/down"), std::string("file:///etc/passwd"),
                                  server.url() + "/move"}) {
        const auto failed = touch.perceive_url(url);
        ASSERT_EQ(failed.size(), 1u) << url;
        EXPECT_EQ(failed[0].feature_type, "web_content");
        EXPECT_DOUBLE_EQ(failed[0].confidence, 0.1);
        EXPECT_TRUE(failed[0].content.starts_with("ไม่สามารถเข้าถึง " + url + ": ")) << failed[0].content;
        // A passwd file holds a line for root, so finding "root:" would mean that the file had
        // been read.
        EXPECT_EQ(failed[0].content.find("root:"), std::string::npos);
    }
}

TEST(TouchSense, SystemStateFromTheMemoryReader) {
    // With pages of 16384 bytes, 131072 active pages are 2 GB and 65536 free pages are 1 GB. The
    // uneven spacing after the colons belongs to the test.
    TouchSense touch([] { return std::optional<std::string>("Pages free:   65536.\nPages active:  131072.\n"); });
    const auto signals = touch.perceive_system();
    ASSERT_EQ(signals.size(), 2u);
    EXPECT_EQ(signals[0].content, "RAM: active 2.0GB, free 1.0GB");
    EXPECT_EQ(signals[0].source, "system");
    EXPECT_TRUE(signals[1].content.starts_with("Disk: "));
    // A reader that gives nothing suppresses the disk signal as well, not just the memory one.
    EXPECT_TRUE(TouchSense([] { return std::optional<std::string>(); }).perceive_system().empty());
    EXPECT_FALSE(TouchSense().perceive_system().empty());  // the machine's own reader
}

TEST(PerceptualFusion, SectionsDominanceAndFocus) {
    PerceptualFusion fusion;
    // Chosen so that one audio signal alone, at 0.85, would lose to vision or touch at 1.0; only
    // the sum of both, 1.55, makes audio dominant.
    std::vector<SensorySignal> signals = {
        {"vision", "layout", "ภาพ 10x10 PNG (standard)", 1.0, Json::object(), "a.png", 0},
        {"audio", "speech", "เปิดไฟหน่อย", 0.85, Json::object(), "a.wav", 0},
        {"audio", "emotion", "อารมณ์: เชิงบวก", 0.7, Json::object(), "a.wav", 0},
        {"touch", "file_content", std::string(250, 'z'), 1.0, Json::object(), "f.txt", 0},
    };
    const Percept p = fusion.fuse(signals, "ช่วยดูหน่อย");
    EXPECT_EQ(p.attention_focus, "เปิดไฟหน่อย");  // speech comes before the message
    EXPECT_EQ(p.dominant_sense, "audio");
    // Alphabetical order, not the order in which the signals came.
    EXPECT_EQ(p.modalities, (std::vector<std::string>{"audio", "text", "touch", "vision"}));
    // The message counts as a fifth signal with confidence 1.0, so the mean is 4.55 / 5 = 0.91.
    EXPECT_NEAR(p.total_confidence, (1.0 + 0.85 + 0.7 + 1.0 + 1.0) / 5, 1e-9);
    // Sections come in a fixed order with an empty line between them. The 250 letters of the file
    // show up as 200 and three dots.
    EXPECT_EQ(p.fused_context,
              "👁️ การมอง:\n[ขนาด] ภาพ 10x10 PNG (standard)\n\n"
              "👂 การฟัง:\n[พูดว่า] เปิดไฟหน่อย\n[อารมณ์] อารมณ์: เชิงบวก\n\n"
              "✋ การสัมผัส:\n[ไฟล์] f.txt: " + std::string(200, 'z') + "...\n\n"
              "💬 ข้อความ: ช่วยดูหน่อย");
    EXPECT_TRUE(p.has_touch());
    const Json d = p.to_dict();
    EXPECT_EQ(d["signals_count"], 5);
    EXPECT_EQ(d["dominant_sense"], "audio");

    // Neither signals nor a message: the percept stays empty, with no text signal made from the
    // empty message.
    EXPECT_TRUE(fusion.fuse({}, "").signals.empty());
    EXPECT_EQ(fusion.fuse({}, "สวัสดี").attention_focus, "สวัสดี");
}

TEST(PerceptionSystem, PerceiveRunsEverySenseAndCounts) {
    common::testing::TempRoot root;
    const auto image = root.path() / "photo.png";
    tools::testing::write_png(image, tools::testing::blank_image(300, 200));
    // No scene analyser and no key are given, and the memory reader is a fake, so the test depends
    // on no outside service.
    PerceptionSystem system({}, TranscriptionConfig{"http://127.0.0.1:1/x", std::nullopt, 1.0},
                            [] { return std::optional<std::string>("Pages free: 1.\nPages active: 1.\n"); });
    PerceiveRequest r;
    r.message = "ภาพนี้คืออะไร";
    r.file_path = image.string();  // an image file: touch facts, then vision
    r.include_system = true;
    const Percept p = system.perceive(r);
    // Vision ran although the request has no image path, because the file's extension sent it
    // there.
    EXPECT_TRUE(p.has_vision());
    EXPECT_TRUE(p.has_touch());
    // The message comes last in the order of preference, so this also shows that the blank photo
    // gave no text or scene and the touch sense no file content.
    EXPECT_EQ(p.attention_focus, "ภาพนี้คืออะไร");
    const Json s = system.status();
    EXPECT_EQ(s["total_perceptions"], 1);
    // The image was stored once, under the file's path.
    EXPECT_EQ(s["vision_memory_size"], 1);
    EXPECT_EQ(s["whisper_available"], false);
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
