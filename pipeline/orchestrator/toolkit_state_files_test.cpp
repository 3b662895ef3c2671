// The toolkit's real programs over state files that are there but cannot be read: a folder in a file's place,
// a link to nothing, garbage, a line cut short, bytes that are not UTF-8, and a file its reader may not open.
// Every command that reads a file ends with status 1, names the file in the toolkit's own words, and leaves
// every byte of the root as it was. The commands come from each program's help, so a new one must be listed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/launch_test_support.h"
#include "common/process.h"
#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/orchestrator/toolkit_programs_test_support.h"

namespace pipeline::orchestrator {
namespace {

namespace fs = std::filesystem;
using testing::toolkit_commands_in_help;
using testing::toolkit_program_paths;

// The state files, relative to the installation root.
const std::string PROJECTS = "data/projects.jsonl", MILESTONES = "data/milestones.jsonl",
                  TASKS = "data/tasks.jsonl";
const std::string POSTMORTEMS = "data/postmortems.jsonl", DECISIONS = "data/decisions.jsonl";
const std::string KNOWLEDGE = "data/knowledge.jsonl", CHANGES = "data/change_log.jsonl";
const std::string PROFILES = "data/agent_profiles.jsonl", PERFORMANCE = "data/agent_performance.jsonl";
const std::string STATE = "data/orchestrator_state.json", ACTIVITY = "data/activity_log.jsonl";
const std::string RUNS = "data/multi_agent.jsonl", MESSAGES = "state/messages.jsonl";
// These two and STATE are single JSON documents, and the other state files hold one record per
// line; the damage below takes a different form for each kind. SERVICE_MAP lies directly in the
// root and is reached through an option that names it.
const std::string SERVICES = "config/services.json", SERVICE_MAP = "svc.json";

// Must stay below the three names it copies: globals in one source file are initialised from top
// to bottom, and a list built earlier would copy strings not yet constructed.
const std::vector<std::string> TRACKER = {PROJECTS, MILESTONES, TASKS};

// Takes the first list by value and appends to that copy, so shared lists such as TRACKER are
// never altered. Repeats are not removed; one would only test the same file twice.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One row of the table. The damage tests use program, words and files, while the coverage test
// matches on program and command, so a row needs all four to be right.
struct Command {
    const char* program;
    const char* command;             // as the help names it
    std::vector<std::string> words;  // "{root}" stands for the installation root
    std::vector<std::string> files;  // every state file the command reads
};

// Builds the table afresh on each call. The ids in it, such as task_1 or run_1, need not exist,
// because a command is expected to stop at the damaged file before it looks anything up. A file
// listed here that its command does not read makes the damage tests fail, since the error would
// not name it.
std::vector<Command> commands() {
    // Five files of its own plus the tracker's three. All multi_agent rows share these eight, so
    // each of those commands must refuse damage in any one of them.
    const auto multi = plus({RUNS, POSTMORTEMS, DECISIONS, KNOWLEDGE, MESSAGES}, TRACKER);
    return {
        {"task_tracker", "create", {"create", "Shop"}, TRACKER},
        {"task_tracker", "add-milestone", {"add-milestone", "proj_1", "M"}, TRACKER},
        {"task_tracker", "add-task", {"add-task", "ms_1", "T"}, TRACKER},
        {"task_tracker", "start", {"start", "task_1"}, TRACKER},
        {"task_tracker", "done", {"done", "task_1"}, TRACKER},
        {"task_tracker", "block", {"block", "task_1"}, TRACKER},
        {"task_tracker", "skip", {"skip", "task_1"}, TRACKER},
        {"task_tracker", "status", {"status"}, TRACKER},
        {"task_tracker", "next", {"next"}, TRACKER},
        {"task_tracker", "progress", {"progress"}, TRACKER},
        {"task_tracker", "active", {"active"}, TRACKER},
        {"task_tracker", "resume", {"resume"}, TRACKER},
        {"task_tracker", "import-plan", {"import-plan", "{root}/plan.md"}, TRACKER},
        {"task_tracker", "projects", {"projects"}, TRACKER},
        {"postmortem", "log", {"log", "Disk full"}, {POSTMORTEMS}},
        {"postmortem", "check", {"check", "deploy"}, {POSTMORTEMS}},
        {"postmortem", "list", {"list"}, {POSTMORTEMS}},
        {"postmortem", "similar", {"similar", "disk"}, {POSTMORTEMS}},
        {"postmortem", "rules", {"rules"}, {POSTMORTEMS}},
        {"postmortem", "stats", {"stats"}, {POSTMORTEMS}},
        {"decision_log", "log", {"log", "Use SQLite"}, {DECISIONS}},
        {"decision_log", "query", {"query", "sqlite"}, {DECISIONS}},
        {"decision_log", "list", {"list"}, {DECISIONS}},
        {"decision_log", "feedback", {"feedback", "abc", "good"}, {DECISIONS}},
        {"decision_log", "link", {"link", "abc", "def"}, {DECISIONS}},
        {"decision_log", "export", {"export"}, {DECISIONS}},
        {"decision_log", "compress", {"compress"}, {DECISIONS}},
        {"knowledge_capture", "capture", {"capture", "Cache"}, {KNOWLEDGE}},
        {"knowledge_capture", "search", {"search", "cache"}, {KNOWLEDGE}},
        {"knowledge_capture", "compress", {"compress"}, {KNOWLEDGE}},
        {"knowledge_capture", "export", {"export"}, {KNOWLEDGE}},
        {"knowledge_capture", "stats", {"stats"}, {KNOWLEDGE}},
        {"knowledge_capture", "feedback", {"feedback", "abc", "5"}, {KNOWLEDGE}},
        {"impact_analyzer", "log", {"log", "api/"}, {CHANGES}},
        {"impact_analyzer", "history", {"history"}, {CHANGES}},
        {"impact_analyzer", "lessons", {"lessons"}, {CHANGES}},
        {"agent_evaluator", "register", {"register", "coder", "--role", "dev"}, {PROFILES}},
        {"agent_evaluator", "record", {"record", "coder", "t1", "--success"}, {PROFILES, PERFORMANCE}},
        {"agent_evaluator", "eval", {"eval", "coder"}, {PERFORMANCE}},
        {"agent_evaluator", "rank", {"rank"}, {PERFORMANCE}},
        {"agent_evaluator", "recommend", {"recommend", "code"}, {PERFORMANCE}},
        {"agent_evaluator", "improve", {"improve"}, {PERFORMANCE}},
        {"orchestrate", "run", {"run", "build", "the", "api"}, {STATE, ACTIVITY, POSTMORTEMS}},
        {"orchestrate", "complete", {"complete"}, plus({STATE, ACTIVITY, DECISIONS, KNOWLEDGE}, TRACKER)},
        {"orchestrate", "fail", {"fail"}, plus({STATE, ACTIVITY, POSTMORTEMS}, TRACKER)},
        {"orchestrate", "status", {"status"}, plus({STATE}, TRACKER)},
        {"orchestrate", "resume", {"resume"}, TRACKER},
        {"orchestrate", "dashboard", {"dashboard"}, plus({STATE, ACTIVITY, DECISIONS, POSTMORTEMS}, TRACKER)},
        {"orchestrate", "preflight", {"preflight", "deploy"}, {ACTIVITY, POSTMORTEMS}},
        {"orchestrate", "activity", {"activity"}, {ACTIVITY}},
        {"orchestrate", "next", {"next"}, plus({STATE, ACTIVITY, POSTMORTEMS}, TRACKER)},
        {"multi_agent", "plan", {"plan", "login"}, multi},
        {"multi_agent", "start", {"start", "run_1"}, multi},
        {"multi_agent", "status", {"status"}, multi},
        {"multi_agent", "merge", {"merge", "run_1"}, multi},
        {"multi_agent", "resume", {"resume"}, multi},
        {"multi_agent", "clean", {"clean", "run_1"}, multi},
        {"multi_agent", "run", {"run", "login"}, multi},
        {"multi_agent", "list", {"list"}, multi},
        {"service_manager", "status", {"status"}, {SERVICES}},
        {"service_manager", "start", {"start", "API"}, {SERVICES}},
        {"service_manager", "stop", {"stop", "API"}, {SERVICES}},
        {"service_manager", "restart", {"restart", "API"}, {SERVICES}},
        {"service_manager", "health", {"health"}, {SERVICES}},
        {"service_manager", "recover", {"recover"}, {SERVICES}},
        {"service_manager", "order", {"order"}, {SERVICES}},
        {"service_manager", "--config", {"order", "--config", "{root}/config/services.json"}, {SERVICES}},
        {"dependency_map",
         "--service-config",
         {"--services", "--service-config", "{root}/svc.json"},
         {SERVICE_MAP}},
    };
}

// Commands that read no state file of their own (a machine reading, a scan of a named folder, the built-in
// service graph).
const std::map<std::string, std::set<std::string>> COMMANDS_WITHOUT_STATE_FILES = {
    {"impact_analyzer", {"analyze", "preflight"}},
    {"dependency_map", {"--scan", "--impact"}},
    {"resource_monitor", {"--check"}},
};

bool is_json_document(const std::string& rel) {
    // The length check comes first because size() - 5 would wrap around on a shorter name.
    // "data/tasks.jsonl" ends in "jsonl" and gives false; "svc.json" is compared from position 3
    // and gives true.
    return rel.size() > 5 && rel.compare(rel.size() - 5, 5, ".json") == 0;
}

// The damaged forms every reader must refuse, as root or not.
struct Damage {
    const char* name;
    // Called with a path where nothing exists yet. It makes the parent folders itself, and the
    // flag picks the form that suits a whole document or a file of lines.
    std::function<void(const fs::path& file, bool json_document)> make;
};

void write_bytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so it is closed at the end of this statement and the bytes are in
    // the file before a program starts. Binary mode keeps them exactly as given.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

const std::vector<Damage>& damages() {
    // Built once, on the first call, and handed out by reference. The garbage entry gives its
    // length, 11, because the text holds a zero byte after the eighth character and would
    // otherwise end there.
    static const std::vector<Damage> list = {
        {"a folder in its place", [](const fs::path& p, bool) { fs::create_directories(p); }},
        {"a link to nothing",
         [](const fs::path& p, bool) {
             fs::create_directories(p.parent_path());
             // Nothing creates "gone", so the link dangles. An existence test that follows links
             // answers no here, and a reader relying on it would take the file for one that was
             // never written.
             fs::create_symlink(p.parent_path() / "gone", p);
         }},
        {"garbage",
         [](const fs::path& p, bool) { write_bytes(p, std::string("\x89PNG\r\n\x1a\n\0\x01\x02", 11)); }},
        {"cut short",
         [](const fs::path& p, bool doc) {
             // The document stops inside an object. The line form has a whole first record and a
             // broken second, so a reader that skipped bad lines would carry on with half the data
             // instead of refusing.
             write_bytes(p, doc ? "[{\"name\": \"API\", \"port\": 80"
                                : "{\"id\": \"x_1\", \"title\": \"kept\"}\n{\"id\": \"x_2\", \"ti");
         }},
        {"not UTF-8",
         [](const fs::path& p, bool doc) {
             // The JSON around the bad bytes is complete, so the encoding alone is at fault. 0xff
             // and 0xfe never occur in UTF-8, and 0xc3 must be followed by a byte from 0x80 to
             // 0xbf, which 0x28 is not.
             write_bytes(p, doc ? "{\"a\": \"\xff\xfe\"}"
                                : "{\"id\": \"x_1\"}\n{\"id\": \"x_2\", \"title\": \"\xc3\x28\"}\n");
         }},
    };
    return list;
}

// Every entry under the root: its kind and, for files and links, its bytes or target. Lock files are the
// commands' own and may appear.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    // The walk does not follow links to folders, and a folder that may not be opened is skipped
    // instead of ending the walk with an exception.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (rel.size() > 5 && rel.compare(rel.size() - 5, 5, ".lock") == 0) continue;
        // Links are tested first because is_directory and reading both follow them: a dangling
        // link would otherwise be taken for an unreadable file, and its target would go
        // unrecorded.
        if (it->is_symlink()) {
            out[rel] = "link " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            out[rel] = "folder";
        } else {
            // A file that cannot be read still gets an entry, so its removal or replacement by a
            // folder shows up as a difference.
            out[rel] = "file " + common::read_text(it->path()).value_or("<unreadable>");
        }
    }
    return out;
}

// What no message of the toolkit may show: a library's own words.
const std::vector<std::string> LIBRARY_WORDS = {
    "basic_filebuf",    "json.exception", "parse_error", "parse error", "filesystem error", "std::", "what()",
    "terminate called", "stoi",           "stoll",       "[json"};

// Nothing that was there changed, and nothing new but a folder (a program makes its data folder on start).
void expect_unchanged(const std::map<std::string, std::string>& before,
                      const std::map<std::string, std::string>& after) {
    // Catches entries that vanished, changed kind or changed content. The second loop looks the
    // other way, for entries that only the later snapshot has.
    for (const auto& [rel, what] : before) {
        const auto it = after.find(rel);
        EXPECT_TRUE(it != after.end() && it->second == what) << rel << " changed";
    }
    for (const auto& [rel, what] : after)
        if (!before.count(rel)) {
            EXPECT_EQ(what, "folder") << rel << " was written";
        }
}

struct Outcome {
    int code;
    std::string err;
};

// Words in prefix go ahead of the program's path, so a launcher can start the program under
// another user. Standard output is dropped, as the refusal is judged by status and error text.
Outcome run_command(const Command& c, const fs::path& root, const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    argv.push_back(toolkit_program_paths().at(c.program));
    // Fills in the root at run time, since it is a new temporary folder for each test. Words
    // without the marker pass through as they are.
    for (const auto& w : c.words) argv.push_back(common::replace_all(w, "{root}", root.string()));
    common::ProcessOptions o;
    o.timeout_s = 60;
    const auto r = common::testing::run_from_test(argv, o);
    return {r.exit_code, r.err};
}

// The one definition of a proper refusal, shared by the damage tests. The optional last argument
// is a further phrase the message must contain, and leaving it empty skips that check.
// Expectations are used instead of assertions, so one bad message reports all its failings
// together.
void expect_refused(const Outcome& r, const fs::path& file, const std::string& also = "") {
    // Status 1, not 2: the command line was fine and the command itself failed.
    EXPECT_EQ(r.code, 1) << r.err;
    // The full path is required, root included, so a message with just the bare file name does not
    // pass.
    EXPECT_NE(r.err.find(file.string()), std::string::npos)
        << "the message does not name the file: " << r.err;
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    if (!also.empty()) {
        EXPECT_NE(r.err.find(also), std::string::npos) << r.err;
    }
    for (const auto& w : LIBRARY_WORDS)
        EXPECT_EQ(r.err.find(w), std::string::npos) << "library words: " << r.err;
}

class ToolkitStateFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The postmortem rows expect their file in data under the root, so the programs must not
        // start with a value for this variable taken from the caller's environment.
        root_.unset("POSTMORTEM_STORAGE");
        // A sound plan for import-plan to read, so that its refusal can come only from the
        // tracker's file. It is also part of each snapshot and must stay unchanged.
        write_bytes(root_.path() / "plan.md", "## Build\n- [ ] write the API\n");
    }
    common::testing::TempRoot root_;
};

// Runs each command once for each pairing of a file it reads with a form of damage; one
// multi_agent command gives 8 files times 5 forms, or 40 runs. Just one state file exists at a
// time, so the path in the error must be that of the damaged one, and missing neighbours must not
// be blamed.
TEST_F(ToolkitStateFilesTest, EveryCommandRefusesADamagedStateFileAndChangesNothing) {
    for (const auto& c : commands()) {
        for (const auto& rel : c.files) {
            for (const auto& d : damages()) {
                SCOPED_TRACE(std::string(c.program) + " " + common::join(c.words, " ") + " / " + rel + ": " +
                             d.name);
                const fs::path file = root_.path() / rel;
                d.make(file, is_json_document(rel));
                // Taken after the damage is done and before the program starts, so only what the
                // program does can make a difference. A new one per round also means folders left
                // by earlier rounds are not counted as changes.
                const auto before = snapshot(root_.path());
                expect_refused(run_command(c, root_.path()), file);
                expect_unchanged(before, snapshot(root_.path()));
                // remove_all and not remove, because the damage may be a folder. For the dangling
                // link it deletes the link itself.
                fs::remove_all(file);
            }
        }
    }
}

// Root reads a file of mode 000 anyway, so the programs run as an ordinary user for this form.
TEST_F(ToolkitStateFilesTest, AFileItsReaderMayNotOpenIsRefusedByName) {
    // Stays empty for an ordinary user, whose programs then start directly.
    std::vector<std::string> prefix;
    if (::geteuid() == 0) {
        if (!fs::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "running as root without setpriv: a mode-000 file is readable";
        // Sets both the real and the effective ids and drops the supplementary groups, so that
        // neither the user nor a group kept from root can open the file.
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        // The user must reach the root and make its lock files; only the damaged file is closed to it.
        fs::permissions(root_.path(), fs::perms::all);
        // Made in advance and opened to everyone, since folders that root creates later would
        // usually not be writable for the other user. write_bytes finds them in place and leaves
        // their permissions alone.
        for (const char* dir : {"data", "config", "state"}) {
            fs::create_directories(root_.path() / dir);
            fs::permissions(root_.path() / dir, fs::perms::all);
        }
    }
    for (const auto& c : commands()) {
        for (const auto& rel : c.files) {
            SCOPED_TRACE(std::string(c.program) + " " + common::join(c.words, " ") + " / " + rel);
            const fs::path file = root_.path() / rel;
            // The content is well formed for its kind: "{}" for the service map, "[]" for the
            // other documents and one record for a file of lines. The permission is then the only
            // reason left to refuse it.
            write_bytes(file,
                        is_json_document(rel) ? (rel == SERVICE_MAP ? "{}" : "[]") : "{\"id\": \"x_1\"}\n");
            // Closed only after the writing is done, as an ordinary user could not open the file
            // for writing afterwards.
            fs::permissions(file, fs::perms::none);
            const auto before = snapshot(root_.path());
            expect_refused(run_command(c, root_.path(), prefix), file, "Permission denied");
            expect_unchanged(before, snapshot(root_.path()));
            // Deleting needs rights on the folder, not on the file, so this works at mode 000. It
            // has to happen before the next round, whose write could not reopen a closed file.
            fs::remove(file);
        }
    }
}

// A record the tracker holds survives a command that met a damaged neighbour: the write that would have
// rewritten the files from a partial read never happens.
TEST_F(ToolkitStateFilesTest, ATrackerWithOneDamagedFileKeepsEveryRecord) {
    // The projects file is sound, and in the tasks file the first line is sound and the second is
    // cut off. No milestones file exists, so the broken task line is the only damage.
    const std::string projects = "{\"id\": \"proj_1\", \"title\": \"Shop\", \"status\": \"active\"}\n";
    const std::string tasks =
        "{\"id\": \"task_1\", \"milestone_id\": \"ms_1\", \"project_id\": \"proj_1\", \"title\": \"Pay\"}\n"
        "{\"id\": \"task_2\", \"title\": \"cut";
    write_bytes(root_.path() / PROJECTS, projects);
    write_bytes(root_.path() / TASKS, tasks);
    // One command that would add a project, one that would update a task and one that only lists.
    // All three must stop at the tasks file, even create, whose own record belongs in the intact
    // projects file.
    for (const auto& words :
         std::vector<std::vector<std::string>>{{"create", "New"}, {"done", "task_1"}, {"projects"}}) {
        // The command name and file list stay empty because run_command uses only the program and
        // the words.
        const Command c{"task_tracker", "", words, {}};
        const auto r = run_command(c, root_.path());
        expect_refused(r, root_.path() / TASKS, "line 2 is not a JSON record");
    }
    // Compared once after all three commands, so a write by any of them would show. A deleted file
    // fails as well, since a read that yields nothing is not equal to the text.
    EXPECT_EQ(common::read_text(root_.path() / PROJECTS), projects);
    EXPECT_EQ(common::read_text(root_.path() / TASKS), tasks);
}

TEST_F(ToolkitStateFilesTest, TheTableCoversEveryCommandOfEveryProgram) {
    const auto table = commands();
    const auto programs = testing::toolkit_programs_in_apps();
    // Equal counts, together with the lookup of each name below, catch a mismatch in either
    // direction: a program without a path here, or a path without a program.
    EXPECT_EQ(programs.size(), toolkit_program_paths().size());
    for (const auto& program : programs) {
        SCOPED_TRACE(program);
        // An assertion, because at() in the next step would throw for a missing name.
        ASSERT_TRUE(toolkit_program_paths().count(program)) << "a toolkit program this test does not run";
        const auto help = common::testing::run_from_test({toolkit_program_paths().at(program), "--help"});
        const auto listed = toolkit_commands_in_help(help.out);
        // Without this, help text from which no command could be picked out would leave the loop
        // below with nothing to check, and the test would pass.
        EXPECT_FALSE(listed.empty()) << help.out;
        const auto free_it = COMMANDS_WITHOUT_STATE_FILES.find(program);
        for (const auto& command : listed) {
            // Matches the name as the help gives it, not the first word of the command line. The
            // "--config" row needs this, as its words begin with order.
            const bool covered = std::any_of(table.begin(), table.end(), [&](const Command& c) {
                return c.program == program && c.command == command;
            });
            // The end() test must come first: most programs have no entry in the exempt list, and
            // there would be nothing to look into.
            const bool exempt =
                free_it != COMMANDS_WITHOUT_STATE_FILES.end() && free_it->second.count(command);
            EXPECT_TRUE(covered || exempt)
                << "'" << command << "' of " << program << " is neither covered nor exempt";
        }
    }
}

}  // namespace
}  // namespace pipeline::orchestrator
