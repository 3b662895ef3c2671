/*
 * Checks the limiter, its adaptive mode and the configuration readers against a fake machine. Most
 * limiter tests build a Rig, hand its env() to a ResourceLimiter and then move time, load or
 * memory through the rig, so admission is tested without sleeping or reading the host. The tier
 * tests call apply_sample directly on an AdaptiveResourceMode that was never started; one test
 * alone starts the real thread. Environment variables are set through the TempRoot helper.
 */
#include "velk/brain/resource_limiter.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "velk/brain/fake_system.h"

namespace velk::brain {
namespace {

using testing::FakeSystem;

// Declaration order matters: sys is built from root.path(), so root has to come first. Tests
// declare the rig before the limiter, so the limiter is destroyed while the rig still exists. The
// clock starts at 1000 s and the local time at 12:00.
struct Rig {
    common::testing::TempRoot root;
    std::shared_ptr<FakeSystem> sys = std::make_shared<FakeSystem>(root.path() / "sys");
    std::shared_ptr<double> t = std::make_shared<double>(1000.0);
    std::shared_ptr<int> minutes = std::make_shared<int>(12 * 60);

    // The lambdas hold copies of the shared pointers, not the Rig itself. A test that writes
    // *rig.t or *rig.minutes therefore changes what the limiter reads on its next call.
    LimiterEnvironment env() {
        auto tp = t;
        auto mp = minutes;
        return {sys, [tp] { return *tp; }, [mp] { return *mp; }};
    }
};

// With the default of 3 slots, a, b, c and the second try of d are accepted and the first try of d
// is rejected: 4 / (4 + 1) = 0.8. The can_accept_task calls, even the refused one, leave the
// counters alone.
TEST(ResourceLimiterTest, FourthSlotIsRefusedUntilOneIsReleased) {
    Rig rig;  // no /proc files: no readings, no load average
    ResourceLimiter limiter({}, {}, rig.env());
    for (const char* id : {"a", "b", "c"}) {
        EXPECT_TRUE(limiter.can_accept_task());
        EXPECT_TRUE(limiter.acquire_slot(id));
    }
    EXPECT_FALSE(limiter.can_accept_task());
    EXPECT_FALSE(limiter.acquire_slot("d"));
    limiter.release_slot("b");
    EXPECT_TRUE(limiter.acquire_slot("d"));
    const auto s = limiter.stats();
    EXPECT_EQ(s["total_accepted"], 4);
    EXPECT_EQ(s["total_rejected"], 1);
    EXPECT_EQ(s["acceptance_rate"], 0.8);
    EXPECT_FALSE(s.contains("adaptive"));
}

TEST(ResourceLimiterTest, ScheduleWindows) {
    struct Case {
        std::string start, end;
        int minutes;
        bool within;
    };
    // The end minute belongs to the window: 17:00 is inside 09:00-17:00 and 17:01 is not. A start
    // later than the end wraps past midnight, so 23:30 and 05:59 both fall in 22:00-06:00. One bad
    // or empty bound opens the window for the whole day.
    const std::vector<Case> cases = {
        {"22:00", "06:00", 23 * 60 + 30, true}, {"22:00", "06:00", 5 * 60 + 59, true},
        {"22:00", "06:00", 12 * 60, false},     {"09:00", "17:00", 17 * 60, true},
        {"09:00", "17:00", 17 * 60 + 1, false}, {"9am", "17:00", 3 * 60, true},
        {"", "17:00", 20 * 60, true},           {"09:xx", "17:00", 3 * 60, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(within_schedule(c.start, c.end, c.minutes), c.within) << c.start << "-" << c.end << " " << c.minutes;
    }
    Rig rig;
    ResourceConfig cfg;
    cfg.schedule_start = "22:00";
    cfg.schedule_end = "06:00";
    ResourceLimiter limiter(cfg, {}, rig.env());
    // The rig's noon lies outside 22:00-06:00. acquire_slot checks the schedule itself, so a
    // caller that skips can_accept_task is refused as well.
    EXPECT_FALSE(limiter.can_accept_task());
    EXPECT_FALSE(limiter.acquire_slot("x"));
    *rig.minutes = 23 * 60;
    EXPECT_TRUE(limiter.acquire_slot("x"));
}

TEST(ResourceLimiterTest, AdmissionReadsACachedCpuSample) {
    Rig rig;
    rig.sys->set_memory(8192, 4000);
    // The first reading has no earlier one to subtract, so it yields 100 / (100 + 900) = 10 %,
    // under the default cap of 30.
    rig.sys->set_cpu(100, 900);  // 10 % since boot
    ResourceLimiter limiter({}, {}, rig.env());
    EXPECT_TRUE(limiter.can_accept_task());
    rig.sys->set_cpu(1000, 1000);  // 900 busy of the next 1000 jiffies: 90 %
    EXPECT_TRUE(limiter.can_accept_task());  // the sample is less than a second old
    *rig.t += 1.0;
    // The sample is now exactly one second old, which is enough to renew it; 90 % is over the cap.
    EXPECT_FALSE(limiter.can_accept_task());
    EXPECT_EQ(limiter.get_current_usage()["cpu_percent"], 90.0);
    // ram_mb is memory in use, not free memory: 8192 - 4000 = 4192.
    EXPECT_EQ(limiter.get_current_usage()["ram_mb"], 4192.0);
}

TEST(ResourceLimiterTest, LowFreeMemoryAndIdleOnlyRefuse) {
    Rig rig;
    // CPU is at 10 %, so the refusal below can come only from the memory check.
    rig.sys->set_cpu(100, 900);
    rig.sys->set_memory(8192, 100);  // below min(256, 512 / 3) = 170 MB
    ResourceLimiter low({}, {}, rig.env());
    EXPECT_FALSE(low.can_accept_task());

    Rig bare;  // no readings: idleness from the load average per CPU
    ResourceConfig idle;
    idle.idle_only = true;
    ResourceLimiter limiter(idle, {}, bare.env());
    EXPECT_TRUE(limiter.can_accept_task());  // no reading at all counts as idle
    bare.sys->load = 0.8;                    // 0.2 per CPU
    EXPECT_FALSE(limiter.can_accept_task());
    bare.sys->load = 0.4;
    EXPECT_TRUE(limiter.can_accept_task());
    // Without CPU times the percentage comes from the load average: 0.4 over the fake's 4 CPUs is
    // 10 %.
    EXPECT_EQ(limiter.get_current_usage()["cpu_percent"], 10.0);
}

TEST(ResourceLimiterTest, TimeoutsRemoveAndCountOldTasks) {
    Rig rig;
    ResourceConfig cfg;
    cfg.task_timeout_ms = 2000;
    ResourceLimiter limiter(cfg, {}, rig.env());
    limiter.acquire_slot("old");
    *rig.t += 1.5;
    limiter.acquire_slot("new");
    *rig.t += 1.0;
    // "old" started at 1000.0 and "new" at 1001.5. At 1002.5 their ages are 2.5 s and 1.0 s
    // against a limit of 2 s, so one task goes and one stays active.
    EXPECT_EQ(limiter.check_timeouts(), std::vector<std::string>{"old"});
    EXPECT_EQ(limiter.stats()["total_timed_out"], 1);
    EXPECT_EQ(limiter.stats()["active_tasks"], 1);
}

TEST(AdaptiveModeTest, TierChoiceAndNoAdjustmentForEqualLimits) {
    Rig rig;
    rig.sys->set_memory(8192, 4000);
    ResourceLimiter limiter({}, {}, rig.env());
    // start() is not called, so no thread competes with the samples applied here.
    AdaptiveResourceMode mode(limiter);
    mode.apply_sample(30.0, 4000);
    auto c = limiter.config();
    EXPECT_EQ(c.max_cpu_percent, 50.0);
    EXPECT_EQ(c.max_concurrent_tasks, 4);
    EXPECT_EQ(c.max_ram_mb, 983);  // 12 % of 8192 MB, below half of 4000
    EXPECT_EQ(mode.stats()["current_tier"], "light");
    EXPECT_EQ(mode.stats()["adjustments"], 1);
    // 35 % is still the light tier and yields the same three limits, so set_limits reports no
    // change and the counter stays at 1.
    mode.apply_sample(35.0, 4000);
    EXPECT_EQ(mode.stats()["adjustments"], 1);
    // Half of the 300 MB available would be 150 MB, so the floor decides.
    mode.apply_sample(99.0, 300);  // heavy: RAM floor 256
    c = limiter.config();
    EXPECT_EQ(c.max_ram_mb, 256);
    EXPECT_EQ(c.max_concurrent_tasks, 1);
    // The idle tier takes 25 % of 8192 MB, which is 2048, well below half of the available memory.
    mode.apply_sample(5.0, 100000);
    EXPECT_EQ(limiter.config().max_ram_mb, 2048);
    EXPECT_EQ(mode.stats()["current_tier"], "idle");
}

TEST(AdaptiveModeTest, TiersNeverRaiseALimitTheOwnerSet) {
    Rig rig;
    rig.root.set("VELK_MAX_CPU", "40");
    rig.root.set("VELK_MAX_TASKS", "2");
    // The RAM variable is unset so that no owner cap exists for it and the tier's own figure shows
    // through.
    rig.root.unset("VELK_MAX_RAM_MB");
    ResourceLimiter limiter(ResourceConfig::from_env(), OwnerCaps::from_env(), rig.env());
    AdaptiveResourceMode mode(limiter);
    mode.apply_sample(5.0, 100000);  // idle tier: 80 % and 8 slots asked
    const auto c = limiter.config();
    EXPECT_EQ(c.max_cpu_percent, 40.0);
    EXPECT_EQ(c.max_concurrent_tasks, 2);
    EXPECT_EQ(c.max_ram_mb, 1024);  // 4096 MB without readings, 25 %
}

TEST(AdaptiveModeTest, ThreadStartsOnceAndStopsAtOnce) {
    Rig rig;
    ResourceLimiter limiter({}, {}, rig.env());
    limiter.enable_adaptive(30.0, 5.0);
    // A second call while a thread runs leaves that thread in place.
    limiter.enable_adaptive(30.0, 5.0);
    EXPECT_TRUE(limiter.adaptive_enabled());
    EXPECT_EQ(limiter.stats()["adaptive"]["enabled"], true);
    limiter.disable_adaptive();  // returns without waiting out the 5 s first delay
    EXPECT_FALSE(limiter.adaptive_enabled());
    // Enabling again after a stop must work, here with no delay before the first sample.
    limiter.enable_adaptive(1.0, 0.0);
    // The destructor stops the running thread.
}

TEST(ResourceConfigTest, EnvironmentAndMapForms) {
    common::testing::TempRoot root;
    root.set("VELK_MAX_CPU", "55.5");
    root.set("VELK_MAX_RAM_MB", "lots");
    root.set("VELK_IDLE_ONLY", "TRUE");
    root.set("VELK_SCHEDULE_START", "22:00");
    const auto c = ResourceConfig::from_env();
    EXPECT_EQ(c.max_cpu_percent, 55.5);
    EXPECT_EQ(c.max_ram_mb, 512);
    EXPECT_TRUE(c.idle_only);
    EXPECT_EQ(c.schedule_start, "22:00");
    const auto back = ResourceConfig::from_dict(c.to_dict());
    // Both sides are compared as maps, so a key that from_dict or to_dict dropped or altered would
    // show up.
    EXPECT_EQ(back.to_dict(), c.to_dict());
    // A cap the owner set but wrote badly is the declared default, as for every reader: never "no cap".
    EXPECT_EQ(OwnerCaps::from_env().max_ram_mb, std::optional<int64_t>(512));
    EXPECT_EQ(OwnerCaps::from_env().max_cpu_percent, std::optional<double>(55.5));
    EXPECT_FALSE(OwnerCaps::from_env().max_concurrent_tasks) << "an unset cap is no cap";
    EXPECT_THROW(ResourceConfig::from_dict({{"max_ram_mb", "x"}}), std::invalid_argument);
}

}  // namespace
}  // namespace velk::brain
