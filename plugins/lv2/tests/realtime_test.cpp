// run() is real-time safe: no allocation (the allocation counter) and no
// system call (a seccomp trap) over every block length and control change.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <thread>
#include <vector>

#include "common/counting_allocator.h"
#include "test_common.h"

using namespace lv2test;

// run() allocates nothing: blocks of every length from 1 to 1100 and long
// ones, every control change (the low-volume gain and a tuning file hand a
// set-up to the worker, which runs outside the counted calls), patch:Get.
TEST(Lv2Plugin, RunAllocatesNothing) {
    long made = 0;
    {
        tavrotest::CountingScope scope;
        Instance probe(world(), kStereo, 48000);
        made = scope.count();
    }
    ASSERT_GT(made, 0) << "the counter does not see the plugin's allocations";

    for (const char *uri : {kStereo, kMono}) {
        Instance p(world(), uri, 48000);
        ASSERT_TRUE(p.ok());
        p.activate();
        const std::vector<Controls> changes = {
            {{"ns_level", 2}}, {{"wind", 0}}, {{"calibration", 0}}, {{"chain", 1}}, {{"enabled", 0}},
            {{"enabled", 1}},  {{"chain", 2}}, {{"low_volume_db", 2}}, {{"chain", 0}}, {{"ns_level", 4}},
            {{"wind", 1}},     {{"calibration", 1}}, {{"ns_level", 0}}};
        long allocations = 0;
        uint32_t n = 1;
        for (int step = 0; step < 1200; ++step) {
            if (step % 90 == 0) p.set(changes[static_cast<size_t>(step / 90) % changes.size()]);
            if (step == 500) p.setTuning(kExampleTuning);
            if (step == 700) p.getTuning();
            const uint32_t len = step < 1100 ? n++ : (step % 2 ? 16383u : 20000u);
            {
                tavrotest::CountingScope scope;
                p.runOnly(len);
                allocations += scope.count();
            }
            p.runWorker();
        }
        EXPECT_EQ(allocations, 0) << uri;
        EXPECT_TRUE(p.log().empty());
    }
}

// ---------------------------------------------------------------- system calls
namespace {

// Every system call of one thread is trapped (a seccomp filter: SIGSYS, the
// call not made, -ENOSYS returned) and counted while the thread says so;
// only returning from the signal and ending the thread pass.
std::atomic<long> gTrappedCalls{0};
thread_local bool tCountCalls = false;

void onTrappedCall(int, siginfo_t *, void *context) {
    if (tCountCalls) gTrappedCalls.fetch_add(1, std::memory_order_relaxed);
    ucontext_t *uc = static_cast<ucontext_t *>(context);
#if defined(__x86_64__)
    uc->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
#elif defined(__aarch64__)
    uc->uc_mcontext.regs[0] = static_cast<unsigned long>(-ENOSYS);
#else
#error "the system-call trap needs this architecture's return register"
#endif
}

bool trapSystemCalls() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

}  // namespace

// run() makes no system call (no I/O, no sleeping or waking on a lock, no
// memory from the system): its calls run on a thread where every system call
// is trapped and counted, over blocks of many lengths and every control
// change; the host's side (controls, the worker's jobs) runs on the main
// thread between them. The thread ends with a bare exit: anything else
// would be a system call.
TEST(Lv2Plugin, RunMakesNoSystemCall) {
    struct sigaction sa {};
    sa.sa_sigaction = onTrappedCall;
    sa.sa_flags = SA_SIGINFO;
    ASSERT_EQ(sigaction(SIGSYS, &sa, nullptr), 0);

    Instance p(world(), kStereo, 48000);
    ASSERT_TRUE(p.ok());
    p.activate();
    std::atomic<int> turn{-1};  // -1: starting, 0: the host's, 1: run()'s, 2: the end
    std::atomic<uint32_t> length{0};
    std::atomic<bool> trapped{false};
    std::atomic<long> probe{-1};
    std::thread audio([&] {
        if (trapSystemCalls()) {
            trapped = true;
            // The trap is seen: one call, counted.
            gTrappedCalls = 0;
            tCountCalls = true;
            syscall(SYS_getpid);
            tCountCalls = false;
            probe = gTrappedCalls.exchange(0);
        }
        turn = 0;
        for (;;) {
            int t;
            while ((t = turn.load()) == 0) {
            }
            if (t == 2 || !trapped) break;
            tCountCalls = true;
            p.runOnly(length.load());
            tCountCalls = false;
            turn = 0;
        }
        syscall(SYS_exit, 0);
    });
    const std::vector<Controls> changes = {
        {{"ns_level", 2}}, {{"wind", 0}},   {{"calibration", 0}}, {{"chain", 1}},  {{"enabled", 0}},
        {{"enabled", 1}},  {{"chain", 2}},  {{"low_volume_db", 1}}, {{"chain", 0}}, {{"ns_level", 4}},
        {{"wind", 1}},     {{"calibration", 1}}};
    while (turn.load() == -1) {
    }
    for (int step = 0; step < 700 && trapped; ++step) {
        if (step % 50 == 0) p.set(changes[static_cast<size_t>(step / 50) % changes.size()]);
        if (step == 300) p.setTuning(kExampleTuning);
        if (step == 400) p.getTuning();
        length = step < 650 ? static_cast<uint32_t>(1 + 3 * step) : 16383u + 1000u * (step % 2);
        turn = 1;
        while (turn.load() == 1) {
        }
        p.runWorker();
    }
    turn = 2;
    audio.join();
    ASSERT_TRUE(trapped.load()) << "the seccomp filter could not be set";
    ASSERT_EQ(probe.load(), 1) << "the trap does not count system calls";
    EXPECT_EQ(gTrappedCalls.load(), 0);
    EXPECT_TRUE(p.log().empty());
}
