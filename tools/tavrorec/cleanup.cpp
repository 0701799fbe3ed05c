#include "cleanup.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tool_error.h"

namespace tavrorec_tool {

namespace {
// Fixed storage, read by the signal handler. A batch run holds two capture
// files per running child (at most 256) and its folder; a run of one file
// its output, the report's files and the plotting folder.
constexpr int kMaxTemporaries = 640;
constexpr int kMaxChildren = 288;
char gTemporary[kMaxTemporaries][4096];
volatile sig_atomic_t gTemporaryUsed[kMaxTemporaries];  // 0 free, 1 file, 2 folder
volatile sig_atomic_t gTemporaryOrder[kMaxTemporaries];
volatile sig_atomic_t gNextOrder = 1;
volatile pid_t gChild[kMaxChildren];

extern "C" void onTerminatingSignal(int sig) {
    for (int i = 0; i < kMaxChildren; ++i)
        if (gChild[i] > 0) kill(gChild[i], sig);
    for (int i = 0; i < kMaxChildren; ++i)
        if (gChild[i] > 0)
            while (waitpid(gChild[i], nullptr, 0) < 0 && errno == EINTR) {
            }
    for (int i = 0; i < kMaxTemporaries; ++i)
        if (gTemporaryUsed[i] == 1) unlink(gTemporary[i]);
    // Folders deepest (last made) first.
    for (;;) {
        int last = -1;
        for (int i = 0; i < kMaxTemporaries; ++i)
            if (gTemporaryUsed[i] == 2 && (last < 0 || gTemporaryOrder[i] > gTemporaryOrder[last])) last = i;
        if (last < 0) break;
        rmdir(gTemporary[last]);
        gTemporaryUsed[last] = 0;
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

OutputGroup *gActiveGroup = nullptr;
}  // namespace

void installSignalCleanup() {
    struct sigaction sa {};
    sa.sa_handler = onTerminatingSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, s);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
    signal(SIGXFSZ, SIG_IGN);
    // A parent may hand the tool SIGCHLD ignored (inherited across exec):
    // then its children are reaped unseen and waiting for them fails. The
    // tool waits for every process it starts, so it needs the default.
    signal(SIGCHLD, SIG_DFL);
}

void registerTemporary(const std::string &path, bool folder) {
    for (int i = 0; i < kMaxTemporaries; ++i) {
        if (!gTemporaryUsed[i] && path.size() < sizeof gTemporary[i]) {
            std::memcpy(gTemporary[i], path.c_str(), path.size() + 1);
            gTemporaryOrder[i] = gNextOrder;
            gNextOrder = gNextOrder + 1;
            gTemporaryUsed[i] = folder ? 2 : 1;
            return;
        }
    }
}

void unregisterTemporary(const std::string &path) {
    for (int i = 0; i < kMaxTemporaries; ++i)
        if (gTemporaryUsed[i] && path == gTemporary[i]) gTemporaryUsed[i] = 0;
}

void registerChild(pid_t pid) {
    for (int i = 0; i < kMaxChildren; ++i)
        if (gChild[i] <= 0) {
            gChild[i] = pid;
            return;
        }
}

void unregisterChild(pid_t pid) {
    for (int i = 0; i < kMaxChildren; ++i)
        if (gChild[i] == pid) gChild[i] = 0;
}

int spawnRegistered(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions, char *const argv[],
                    char *const envp[]) {
    sigset_t stop, old, none;
    sigemptyset(&stop);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, s);
    sigemptyset(&none);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    sigprocmask(SIG_BLOCK, &stop, &old);
    const int rc = posix_spawn(pid, path, actions, &attr, argv, envp);
    if (rc == 0) registerChild(*pid);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    posix_spawnattr_destroy(&attr);
    return rc;
}

OutputGroup::OutputGroup() : outer_(gActiveGroup) { gActiveGroup = this; }

OutputGroup::~OutputGroup() {
    gActiveGroup = outer_;
    if (committed_) return;
    for (const auto &h : held_) {
        unlink(h.first.c_str());
        unregisterTemporary(h.first);
    }
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
        rmdir(it->c_str());
        unregisterTemporary(*it);
    }
}

OutputGroup *OutputGroup::active() { return gActiveGroup; }

void OutputGroup::hold(const std::string &tempPath, const std::string &finalPath) {
    held_.emplace_back(tempPath, finalPath);
}

void OutputGroup::madeFolder(const std::string &path) {
    folders_.push_back(path);
    registerTemporary(path, true);
}

void OutputGroup::commit() {
    // Past this point the outputs are the run's result: a signal no longer
    // removes them or their folders.
    for (const std::string &f : folders_) unregisterTemporary(f);
    committed_ = true;
    gActiveGroup = outer_;
    for (size_t i = 0; i < held_.size(); ++i) {
        const auto &h = held_[i];
        if (rename(h.first.c_str(), h.second.c_str()) != 0) {
            const int e = errno;
            for (size_t k = i; k < held_.size(); ++k) {
                unlink(held_[k].first.c_str());
                unregisterTemporary(held_[k].first);
            }
            throw ToolError("cannot write output '" + h.second + "': " + std::strerror(e));
        }
        unregisterTemporary(h.first);
    }
}

}  // namespace tavrorec_tool
