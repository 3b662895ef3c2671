// One run at a time per project folder, and one registry entry per folder.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <future>
#include <thread>

#include "common/launch_test_support.h"
#include "common/fs.h"
#include "common/process.h"
#include "common/text.h"
#include "pipeline/projects/project_registry.h"
#include "pipeline/runner/anvilrun_test_support.h"
#include "pipeline/runner/run_lock.h"

namespace pipeline::runner {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::RunnerFixture;

const char* const LOCK_BRIEF = "ร้านกาแฟออนไลน์ สั่งเครื่องดื่มล่วงหน้า";

class RunLockTest : public RunnerFixture {
protected:
    // A runner over `base` with its own gate streams, so several can live at once.
    std::unique_ptr<Anvilrun> runner_over(const fs::path& base) {
        streams_.push_back(std::make_unique<std::stringstream>());
        AnvilrunOptions o;
        o.project_base_dir = base;
        o.auto_approve = true;
        o.gate_in = streams_.back().get();
        o.gate_out = streams_.back().get();
        o.config_dir = config_dir();
        o.later_stages = stages_;
        return std::make_unique<Anvilrun>(std::move(o));
    }
    fs::path lock_file(const fs::path& base, const std::string& slug) const {
        return base / ".pipeline" / "locks" / (slug + ".lock");
    }
    // Waits (bounded far beyond what it needs) until another holder has the lock.
    static bool held_elsewhere(const fs::path& lock) {
        for (int i = 0; i < 600; ++i) {
            try {
                ProjectRunLock::take(lock, "probe");
            } catch (const ProjectFolderBusy&) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::vector<std::unique_ptr<std::stringstream>> streams_;
};

TEST_F(RunLockTest, ASecondRunOfTheSameBriefStopsWhileTheFirstWorks) {
    std::promise<void> second_done;
    std::shared_future<void> release = second_done.get_future().share();
    std::promise<void> first_building;
    bool first_signalled = false;
    stages_->on_build = [&](Anvilrun&, const Json&) -> std::optional<Json> {
        if (!first_signalled) {
            first_signalled = true;
            first_building.set_value();
            release.wait();
        }
        return Json{{"scaffold", Json::object()}, {"task_results", Json::array()}, {"project_path", ""}};
    };
    auto first = runner_over(base());
    Json first_result;
    std::thread worker([&] { first_result = first->run(LOCK_BRIEF); });
    first_building.get_future().wait();

    auto second = runner_over(base());
    const Json refused = second->run(LOCK_BRIEF);
    second_done.set_value();
    worker.join();

    EXPECT_EQ(refused["status"], "error");
    const std::string message = refused["message"];
    EXPECT_EQ(message.rfind("Another run is already working on the project folder " + (base() / "coffee-shop").string() +
                                " (run of process " + std::to_string(::getpid()) + " since ",
                            0),
              0u)
        << message;
    EXPECT_NE(message.find("this run stopped without changing it"), std::string::npos);
    EXPECT_EQ(stages_->builds, 1);  // the second never built
    EXPECT_EQ(first_result["status"], "completed") << first_result["message"];
    // Only the first run's project is registered, once.
    const auto projects = projects::ProjectRegistry().list_projects();
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_EQ(projects[0].path, (base() / "coffee-shop").string());
    // Once the first run ended, the folder is free again.
    EXPECT_EQ(runner_over(base())->run(LOCK_BRIEF)["status"], "completed");
}

TEST_F(RunLockTest, TheLockIsPerFolderAndGoesWithItsProcess) {
    const fs::path lock = lock_file(base(), "coffee-shop");
    struct Case {
        const char* name;
        bool held_by_a_process;  // a process outside this one holds the folder's lock
        bool kill_it_first;      // ... and dies before the run starts (a crashed run)
        const char* status;
    };
    const Case cases[] = {
        {"a run in another process holds the folder", true, false, "error"},
        {"a run that crashed left its lock file", true, true, "completed"},
        {"nobody holds it", false, false, "completed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int pid = 0;
        if (c.held_by_a_process) {
            fs::create_directories(lock.parent_path());
            const auto started = common::testing::start_from_test({"flock", "--exclusive", "--close", lock.string(), "sleep", "120"});
            ASSERT_TRUE(started);
            pid = *started;
            ASSERT_TRUE(held_elsewhere(lock));
            if (c.kill_it_first) {
                ::kill(-pid, SIGKILL);  // its whole session, as a crash would end it
                ::waitpid(pid, nullptr, 0);
            }
        }
        const Json result = runner_over(base())->run(LOCK_BRIEF);
        EXPECT_EQ(result["status"], c.status) << result["message"];
        if (pid > 0 && !c.kill_it_first) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Another folder under the same base is another lock: its run goes on while this one is held.
    const auto holder = ProjectRunLock::take(lock, base() / "coffee-shop");
    root_.set("FAKE_CLAUDE_ANSWER", common::replace_all(testing::SPEC_ANSWER, "coffee-shop", "tea-house"));
    EXPECT_EQ(runner_over(base())->run("ร้านชาออนไลน์ สั่งชาล่วงหน้า")["status"], "completed");
}

TEST_F(RunLockTest, OneSlugInTwoProjectFoldersIsTwoProjects) {
    // Two --project-dir sharing one data home, each building the same brief.
    const fs::path first = root_.path() / "work-a", second = root_.path() / "work-b";
    EXPECT_EQ(runner_over(first)->run(LOCK_BRIEF)["status"], "completed");
    EXPECT_EQ(runner_over(second)->run(LOCK_BRIEF)["status"], "completed");
    // The same folder again stays one project.
    EXPECT_EQ(runner_over(first)->run(LOCK_BRIEF)["status"], "completed");
    projects::ProjectRegistry registry;
    const auto a = registry.get_status("coffee-shop");
    const auto b = registry.get_status("coffee-shop-2");
    ASSERT_TRUE(a && b);
    EXPECT_EQ((*a)["path"], (first / "coffee-shop").string());
    EXPECT_EQ((*b)["path"], (second / "coffee-shop").string());
    EXPECT_EQ(registry.list_projects().size(), 2u);
}

}  // namespace
}  // namespace pipeline::runner
