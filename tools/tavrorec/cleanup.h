// What a run leaves behind when it fails or is stopped: nothing. Temporary
// files and folders are registered while they exist, child processes while
// they run, so that the handler of SIGINT, SIGTERM and SIGHUP can forward
// the signal to the children, wait for them, and remove every temporary
// with async-signal-safe calls only before the tool ends by the signal.
// SIGXFSZ (a file-size limit, ulimit -f) is ignored: the write then fails
// with EFBIG and is reported like a full disk.
//
// An OutputGroup holds back the outputs of one run: while it exists, a
// committed output stays in its temporary file until the group commits, so
// a run that fails at any point (the report included) writes nothing, and
// folders it made are removed again.
#ifndef TAVROREC_TOOL_CLEANUP_H
#define TAVROREC_TOOL_CLEANUP_H

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace tavrorec_tool {

void installSignalCleanup();

// Temporary files (removed with unlink) and folders (rmdir, after the files,
// the last registered first).
void registerTemporary(const std::string &path, bool folder = false);
void unregisterTemporary(const std::string &path);

// Child processes that get the signal the tool gets, and are waited for.
void registerChild(pid_t pid);
void unregisterChild(pid_t pid);
// posix_spawn, with the child registered before a signal can come between
// (the child starts with no signal blocked); returns posix_spawn's result.
int spawnRegistered(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions, char *const argv[],
                    char *const envp[]);

class OutputGroup {
public:
    OutputGroup();
    ~OutputGroup();  // without commit(): removes the held temporaries and made folders
    OutputGroup(const OutputGroup &) = delete;
    OutputGroup &operator=(const OutputGroup &) = delete;

    // The group of the run in progress, or null.
    static OutputGroup *active();
    // A finished temporary file to be renamed over `finalPath` by commit().
    void hold(const std::string &tempPath, const std::string &finalPath);
    // A folder the run made, removed again if the run fails.
    void madeFolder(const std::string &path);
    // Renames every held file into place (in the order held).
    void commit();

private:
    std::vector<std::pair<std::string, std::string>> held_;
    std::vector<std::string> folders_;
    OutputGroup *outer_;
    bool committed_ = false;
};

}  // namespace tavrorec_tool

#endif
