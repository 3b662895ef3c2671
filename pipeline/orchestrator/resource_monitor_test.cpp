/*
 * Checks constraint parsing, resource readings, service probes and the command's output and exit
 * status, mostly against a fake proc tree with fixed figures. FakeProcRoot writes that tree into a
 * temporary directory and points a ResourceReader at it; its tests pass the reader to the library
 * functions or to resource_monitor_main, whose streams are captured as strings. The expression
 * table needs no tree, because it fills a ResourceInfo by hand. The last test uses the default
 * reader on the real machine and compares it with free, df and nproc, so it needs those tools and
 * allows for figures that move.
 */
#include "pipeline/orchestrator/resource_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "common/fs.h"
#include "common/process.h"
#include "common/test_support.h"
#include "common/launch_test_support.h"

namespace pipeline::orchestrator {
namespace {

// A proc tree of its own: 8 GiB total, 2 GiB available, a still processor, and one process "cloudflared".
class FakeProcRoot : public ::testing::Test {
  protected:
    common::testing::TempRoot root;
    // Tests must pass this reader on: a call that leaves it out falls back to the default one and
    // reads the real machine.
    ResourceReader reader;

    void SetUp() override {
        const auto proc = root.path() / "fake" / "proc";
        std::filesystem::create_directories(proc / "4242");
        // 8388608 kB / 1048576 is 8 GiB and 2097152 kB is 2 GiB, so 75% is in use. MemFree holds a
        // very different figure, so a reading taken from it instead of MemAvailable would miss the
        // expected 2.0.
        common::write_atomic(proc / "meminfo",
                             "MemTotal:        8388608 kB\nMemFree:  100 kB\nMemAvailable:    2097152 kB\n");
        // The file does not change during a test, so two samples show no elapsed ticks and the
        // expected processor use is 0.
        common::write_atomic(proc / "stat", "cpu  100 0 50 800 50 0 0 0 0 0\ncpu0 1 2 3 4\n");
        common::write_atomic(proc / "4242" / "comm", "cloudflared\n");
        // The explicit length keeps the NUL bytes between the arguments; without it the string
        // would stop after the first one. The literal has 20+1+6+1+3+1 = 32 characters, and 33
        // takes in its closing NUL too.
        common::write_atomic(proc / "4242" / "cmdline", std::string("/usr/bin/cloudflared\0tunnel\0run\0", 33));
        reader.root = root.path() / "fake";
        // Disk figures come from the real file system that holds the temporary directory, so
        // fixture tests cannot expect exact disk values.
        reader.disk_path = root.path();
        // No wait is needed between processor samples, since the counters in the fake file stand
        // still.
        reader.cpu_interval = std::chrono::milliseconds(0);
    }
};

TEST(ResourceConstraint, TableOfExpressions) {
    ResourceInfo info;
    info.ram_available_gb = 2.0;
    info.ram_used_percent = 75.0;
    info.disk_free_gb = 40.0;
    // Lies just off 50 to pin the rounding: "disk==50%" must be met and report 50.0, while the
    // 50.02 set further down must fail the same expression.
    info.disk_used_percent = 50.004;
    info.cpu_percent = 12.5;
    // The unit picks the figure for ram and disk: a size compares what is available or free, and a
    // percentage compares what is used. A size in MB scales the reading, so 2.0 GB becomes 2048.
    // For cpu the figure is the percentage whatever the unit, so "CPU <= 10gb" compares 12.5 with
    // 10.
    struct Case {
        const char* expr;
        bool met;
        double actual;
        const char* detail;
    } cases[] = {
        {"  RAM > 512 mb ", true, 2048.0, "ram OK 2048.00 (> 512.00)"},
        {"ram>4GB", false, 2.0, "ram FAIL 2.00 (> 4.00)"},
        {"ram<80%", true, 75.0, "ram OK 75.00 (< 80.00)"},
        {"disk==50%", true, 50.0, "disk OK 50.00 (== 50.00)"},
        {"disk>=40", true, 40.0, "disk OK 40.00 (>= 40.00)"},
        {"cpu<90%", true, 12.5, "cpu OK 12.50 (< 90.00)"},
        {"CPU <= 10gb", false, 12.5, "cpu FAIL 12.50 (<= 10.00)"},
    };
    for (const auto& c : cases) {
        const auto r = check_constraint(c.expr, info);
        EXPECT_EQ(r.met, c.met) << c.expr;
        EXPECT_DOUBLE_EQ(r.actual_value, c.actual) << c.expr;
        EXPECT_EQ(r.detail, c.detail) << c.expr;
        // The expression comes back exactly as typed, spaces and capitals included, although the
        // detail text uses the lower-case resource name.
        EXPECT_EQ(r.expression, c.expr);
    }
    info.disk_used_percent = 50.02;
    EXPECT_FALSE(check_constraint("disk==50%", info).met);

    // In turn: a single equals sign, an unknown resource, a number with two points, a number with
    // no digits, no number at all, and a unit that is not accepted.
    for (const char* bad : {"ram=4GB", "gpu>1", "ram>1.2.3", "ram>.", "ram >", "ram>4TB"}) {
        try {
            check_constraint(bad, info);
            // Reached only if no exception was thrown. It records the failure without leaving the
            // loop, so the remaining expressions are still tried.
            ADD_FAILURE() << bad << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid constraint: '" + std::string(bad) + "'. Expected e.g. 'ram>4GB'");
        }
    }
}

TEST_F(FakeProcRoot, ReadsTheReaderRootAndProbesProcessesByName) {
    const auto info = get_resource_info(reader);
    EXPECT_DOUBLE_EQ(info.ram_total_gb, 8.0);
    EXPECT_DOUBLE_EQ(info.ram_available_gb, 2.0);
    EXPECT_DOUBLE_EQ(info.ram_used_percent, 75.0);
    // Zero rather than an error or NaN is required when no ticks have passed between the samples.
    EXPECT_DOUBLE_EQ(info.cpu_percent, 0.0);
    EXPECT_GT(info.cpu_count, 0);

    // A probe with a process name is decided by that name, matched without regard to case, and its
    // port is not what gets reported. The third probe has no process and falls back to its port,
    // which relies on nothing listening on port 1 of the test machine.
    const auto st = check_services({{"Tunnel", 1, std::string("CloudFlared")}, {"Gone", 0, std::string("zzq")},
                                    {"Closed", 1, std::nullopt}},
                                   reader);
    // Has to be an ASSERT, because the lines below index the vector and must not run on a shorter
    // one.
    ASSERT_EQ(st.size(), 3u);
    EXPECT_TRUE(st[0].alive);
    EXPECT_EQ(st[0].method, "process");
    EXPECT_EQ(st[0].detail, "process 'CloudFlared' running");
    EXPECT_EQ(st[1].detail, "process 'zzq' not found");
    EXPECT_EQ(st[2].method, "port");
    EXPECT_EQ(st[2].detail, "port 1 closed");

    // Passing the reading in makes the budget follow from it: 100 - 75 used leaves 25, and 100 - 0
    // leaves 100.
    const auto budget = get_resource_budget(info);
    EXPECT_DOUBLE_EQ(budget["ram_free_percent"].get<double>(), 25.0);
    EXPECT_DOUBLE_EQ(budget["cpu_free_percent"].get<double>(), 100.0);

    // Works on a copy, so only the root changes. A missing tree must throw with a message that
    // says what is required, not return zeros.
    ResourceReader missing = reader;
    missing.root = root.path() / "nowhere";
    try {
        get_resource_info(missing);
        ADD_FAILURE() << "no proc tree accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("requires"), std::string::npos);
    }
}

TEST_F(FakeProcRoot, CommandLineReportsAndTables) {
    {
        std::ostringstream out, err;
        const char* argv[] = {"resource_monitor", "--check", "cpu<90%"};
        ASSERT_EQ(0, resource_monitor_main(3, argv, out, err, reader));
        // Compares the whole table, so spacing and borders are fixed as well. The last column is
        // 21 wide because of its cell, the first 10 because of its header.
        EXPECT_EQ(out.str(),
                  "=== Constraints ===\n"
                  "+------------+--------+--------+-----------------------+\n"
                  "| Constraint | Result | Actual | Detail                |\n"
                  "+------------+--------+--------+-----------------------+\n"
                  "| cpu<90%    | PASS   | 0.0    | cpu OK 0.00 (< 90.00) |\n"
                  "+------------+--------+--------+-----------------------+\n");
    }
    {
        std::ostringstream out, err;
        // Both options together must give the services report alone. The status is 0 whether or
        // not the default services run on the test machine.
        const char* argv[] = {"resource_monitor", "--services", "--check", "ram>1GB"};
        ASSERT_EQ(0, resource_monitor_main(4, argv, out, err, reader));
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(out.str().rfind("=== Services ===\n+-", 0), 0u) << out.str();
        EXPECT_EQ(out.str().find("Constraint"), std::string::npos);
        EXPECT_EQ(out.str().find("System Resources"), std::string::npos);
    }
    {
        std::ostringstream out, err;
        const char* argv[] = {"resource_monitor", "--snapshot", "--json", "--check", "ram>1GB"};
        ASSERT_EQ(0, resource_monitor_main(5, argv, out, err, reader));
        const auto snap = common::parse_json(out.str());
        std::vector<std::string> keys;
        // Collects the keys in iteration order, so the comparison below pins the order of the
        // sections as well as their names.
        for (const auto& [k, v] : snap.items()) keys.push_back(k);
        EXPECT_EQ((std::vector<std::string>{"resources", "services", "constraints", "budget"}), keys);
        EXPECT_EQ(snap["constraints"][0]["met"], true);
        // No services were named, so these are the four default ones.
        EXPECT_EQ(snap["services"].size(), 4u);
    }
    {
        std::ostringstream out, err;
        const char* argv[] = {"resource_monitor", "--check", "ram=4GB"};
        EXPECT_EQ(2, resource_monitor_main(3, argv, out, err, reader));  // a usage error
        EXPECT_NE(err.str().find("Invalid constraint: 'ram=4GB'"), std::string::npos);
    }
}

// A check whose limit the machine does not meet is a failed command, in every report form; a share above 100
// % is no limit at all and is refused before anything is read, as a usage error.
TEST_F(FakeProcRoot, AnUnmetConstraintExitsOneAndAnImpossiblePercentageIsRefused) {
    // The words follow the program name. An empty err means that nothing at all may be written to
    // the error stream.
    struct Case {
        std::vector<std::string> words;
        int code;
        std::string err;  // the start of the error stream
    };
    // The fake tree has 2 GB available and 0% processor use, which settles the ram and cpu rows.
    // "disk<0.5%" fails only if the real disk behind the temporary directory is at least half a
    // percent full. "cpu<101" is refused without a percent sign because cpu is a percentage
    // anyway. Unmet expressions are listed in command-line order.
    const std::vector<Case> cases = {
        {{"--check", "ram>1GB"}, 0, ""},
        {{"--check", "ram>999GB"}, 1, "Error: 1 constraint(s) not met: ram>999GB\n"},
        {{"--check", "ram>1GB", "--check", "disk<0.5%", "--json"},
         1,
         "Error: 1 constraint(s) not met: disk<0.5%\n"},
        {{"--snapshot", "--check", "cpu>99%"}, 1, "Error: 1 constraint(s) not met: cpu>99%\n"},
        {{"--snapshot", "--json", "--check", "ram>999GB", "--check", "cpu>99%"},
         1,
         "Error: 2 constraint(s) not met: ram>999GB, cpu>99%\n"},
        {{"--check", "ram<150%"},
         2,
         "Error: Invalid constraint: 'ram<150%'. A percentage runs from 0 to 100\n"},
        {{"--check", "cpu<101"},
         2,
         "Error: Invalid constraint: 'cpu<101'. A percentage runs from 0 to 100\n"},
        {{"--check", ""}, 2, "Error: --check: must not be empty"},
    };
    for (const auto& c : cases) {
        // The pointers refer to strings held in the case table, which outlives the call.
        std::vector<const char*> argv{"resource_monitor"};
        for (const auto& w : c.words) argv.push_back(w.c_str());
        std::ostringstream out, err;
        EXPECT_EQ(c.code, resource_monitor_main(static_cast<int>(argv.size()), argv.data(), out, err, reader))
            << c.words[1];
        // Compares only the start, since the text for an empty option value goes on after the
        // expected part.
        EXPECT_EQ(err.str().rfind(c.err, 0), 0u) << err.str();
        // An empty prefix matches any text, so the successful case needs this separate test for
        // silence.
        if (c.err.empty()) {
            EXPECT_EQ(err.str(), "");
        }
    }
}

// Returns one whitespace-separated field of the first line whose first word is the label. Columns
// count from 0, the label itself. Without such a line the result is -1; a line that is too short
// throws from at().
double number_on_line(const std::string& text, const std::string& label, int column) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string w;
        std::vector<std::string> cols;
        while (words >> w) cols.push_back(w);
        if (!cols.empty() && cols[0] == label) return std::stod(cols.at(column));
    }
    return -1;
}

// What the system tools say of the free figures: the lowest and highest of two readings taken around ours.
struct ResourceToolSpan {
    double low = 0;
    double high = 0;
};

// The later reading may be the smaller one, so the two are put in order here.
ResourceToolSpan resource_span_of(double before, double after) { return {std::min(before, after), std::max(before, after)}; }

// After the "Mem:" label, free prints total, used, free, shared, buff/cache and available, so
// column 6 is the available memory and column 1 the total.
double free_available_bytes() { return number_on_line(common::testing::run_from_test({"free", "-b"}).out, "Mem:", 6); }

// The second line of df: file system, size, used, available.
std::pair<double, double> df_size_and_available() {
    // With -B1 the sizes are in bytes. The header line is skipped, and the used figure is read
    // only to get past it.
    std::istringstream df(common::testing::run_from_test({"df", "-B1", "/"}).out);
    std::string header, fsname;
    std::getline(df, header);
    double size = 0, used = 0, avail = 0;
    df >> fsname >> size >> used >> avail;
    return {size, avail};
}

TEST(ResourceReadings, AgreeWithTheSystemTools) {
    const double gib = 1073741824.0;
    // Free memory and disk move while other programs run (a parallel test run, a build), so the tools are read
    // before and after ours and our reading must fall inside what they saw, with room to spare for whatever
    // moves between the readings. The totals do not move and are compared closely: a unit or field mistake
    // shows there.
    const double free_before = free_available_bytes();
    const auto [disk_size, disk_before] = df_size_and_available();
    // Uses the default reader, and must stay between the two sets of tool readings for the span
    // below to have a meaning.
    const auto info = get_resource_info();
    const double free_after = free_available_bytes();
    const double disk_after = df_size_and_available().second;
    const double ram_total = number_on_line(common::testing::run_from_test({"free", "-b"}).out, "Mem:", 1) / gib;
    // The margin is small enough to tell binary from decimal units: 16 GiB would read as about
    // 17.18 in decimal gigabytes.
    EXPECT_NEAR(info.ram_total_gb, ram_total, 0.02);
    const ResourceToolSpan ram = resource_span_of(free_before / gib, free_after / gib);
    // A quarter of the memory on either side: on a 16 GiB machine the reading may lie up to 4 GiB
    // outside the span.
    const double ram_room = 0.25 * ram_total;
    EXPECT_GE(info.ram_available_gb, ram.low - ram_room);
    EXPECT_LE(info.ram_available_gb, ram.high + ram_room);
    EXPECT_LE(info.ram_available_gb, info.ram_total_gb);
    EXPECT_NEAR(info.disk_total_gb, disk_size / gib, 0.02);
    const ResourceToolSpan disk = resource_span_of(disk_before / gib, disk_after / gib);
    // Takes the larger of 5 GiB and a twentieth of the disk: 500 GiB gives 25, while 50 GiB gives
    // 5 instead of 2.5.
    const double disk_room = std::max(5.0, 0.05 * disk_size / gib);
    EXPECT_GE(info.disk_free_gb, disk.low - disk_room);
    EXPECT_LE(info.disk_free_gb, disk.high + disk_room);
    // Plain nproc counts the processors this process may use, and --all the installed ones. The
    // two can differ under a restricted affinity, so the count only has to lie between them.
    const long long online = std::stoll(common::testing::run_from_test({"nproc"}).out);
    const long long all = std::stoll(common::testing::run_from_test({"nproc", "--all"}).out);
    EXPECT_GE(info.cpu_count, online);
    EXPECT_LE(info.cpu_count, all);
    EXPECT_GE(info.cpu_percent, 0.0);
    EXPECT_LE(info.cpu_percent, 100.0);
}

}  // namespace
}  // namespace pipeline::orchestrator
