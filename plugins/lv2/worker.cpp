// The tuning file on the LV2 worker thread: read and checked with the tool's
// tuning library, then set up while run() has lent the chain to the worker
// (the set-up allocates, so it never runs in run()).
#include "plugin_instance.h"

namespace tavrorec_lv2 {

// Builds the message in the instance's jobBuffer, so nothing is allocated here. The caller must
// pass a path that fits the buffer behind the message's fixed part.
void scheduleLoad(Plugin *p, const char *path) {
    JobMessage *m = reinterpret_cast<JobMessage *>(p->jobBuffer);
    m->job = Job::Load;
    m->loaded = nullptr;
    const size_t len = std::strlen(path);
    std::memcpy(m->path, path, len + 1);
    // The size counts the path without its terminator, which lies in JobMessage's own path field:
    // a 9-character path copies 10 bytes and adds 9 to the size. If the host refuses the job,
    // loadInFlight stays as it was.
    if (p->schedule->schedule_work(p->schedule->handle, static_cast<uint32_t>(sizeof(JobMessage) + len), m) ==
        LV2_WORKER_SUCCESS)
        p->loadInFlight = true;
}

// Lends the chain together with the loaded tuning, if one waits. A null ready means that only the
// settings or the block size change.
void scheduleSetUp(Plugin *p, const Settings &s) {
    JobMessage m{};
    m.job = Job::SetUp;
    m.loaded = p->ready;
    m.settings = s;
    m.blockPairs = p->host.blockPairs();
    // Ownership of the tuning moves with the message, so ready is cleared only once the host has
    // accepted it; after a refusal the tuning is still held here.
    if (p->schedule->schedule_work(p->schedule->handle, sizeof m, &m) == LV2_WORKER_SUCCESS) {
        p->lent = true;
        p->ready = nullptr;
    }
}

// ---------------------------------------------------------------- worker
LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle rh, uint32_t size,
                       const void *data) {
    Plugin *p = static_cast<Plugin *>(h);
    if (size < sizeof(Job)) return LV2_WORKER_ERR_UNKNOWN;
    JobMessage m{};
    std::memcpy(&m, data, size < sizeof m ? size : sizeof m);
    if (m.job == Job::Load) {
        // The path runs past the fixed-size copy in m, so it is read from the host's data.
        const char *path = static_cast<const char *>(data) + offsetof(JobMessage, path);
        const std::string file(path, strnlen(path, size - offsetof(JobMessage, path)));
        ReplyMessage r{};
        try {
            auto loaded = std::make_unique<LoadedTuning>();
            loaded->tuning = readTuningFor(p->host, file);
            loaded->path = file;
            r.reply = Reply::Loaded;
            // The reply carries a raw pointer: the audio thread parks it in ready, and the set-up
            // job brings it back here to be freed.
            r.loaded = loaded.release();
        } catch (const std::exception &e) {
            lv2_log_error(&p->logger, "tavrorec: error: %s; the previous tuning stays\n", e.what());
            r.reply = Reply::Failed;
        }
        return respond(rh, sizeof r, &r);
    }
    if (m.job == Job::SetUp) {
        // run() has lent the chain: the library is this thread's until the
        // reply reaches the audio thread.
        std::unique_ptr<LoadedTuning> loaded(m.loaded);
        // Only the tuning is moved out; loaded stays non-null and keeps its path for the steps
        // below.
        if (loaded) p->tuning = std::make_unique<Tuning>(std::move(loaded->tuning));
        const bool ok = setUpHere(p, m.settings, m.blockPairs);
        std::string path;
        {
            std::lock_guard<std::mutex> lock(p->pathMutex);
            // After a failed set-up the earlier path stays, and the reply carries that one.
            if (loaded && ok) p->tuningPath = loaded->path;
            path = p->tuningPath;
        }
        // Longer paths are cut to kPathCapacity - 1 characters.
        const size_t len = path.size() < kPathCapacity - 1 ? path.size() : kPathCapacity - 1;
        std::unique_ptr<char[]> buf(new char[sizeof(ReplyMessage) + len]);
        ReplyMessage *r = reinterpret_cast<ReplyMessage *>(buf.get());
        r->reply = Reply::SetUp;
        r->loaded = nullptr;
        r->firOn = p->host.firOn();
        r->newPath = loaded != nullptr;
        std::memcpy(r->path, path.data(), len);
        r->path[len] = '\0';
        return respond(rh, static_cast<uint32_t>(sizeof(ReplyMessage) + len), r);
    }
    return LV2_WORKER_ERR_UNKNOWN;
}

LV2_Worker_Status workResponse(LV2_Handle h, uint32_t size, const void *data) {
    Plugin *p = static_cast<Plugin *>(h);
    if (size < sizeof(ReplyMessage)) return LV2_WORKER_ERR_UNKNOWN;
    ReplyMessage header;
    std::memcpy(&header, data, sizeof header);
    const ReplyMessage *r = &header;
    const char *path = static_cast<const char *>(data) + offsetof(ReplyMessage, path);
    switch (r->reply) {
    case Reply::Loaded:
        // A load is sent only while none waits for its set-up (run()).
        p->loadInFlight = false;
        p->ready = r->loaded;
        break;
    case Reply::Failed: p->loadInFlight = false; break;
    case Reply::SetUp:
        p->lent = false;
        p->firOn = r->firOn;
        // The audio thread keeps its own copy, so it needs no pathMutex to read it.
        copyPath(p->currentPath, path, strnlen(path, size - offsetof(ReplyMessage, path)));
        if (r->newPath) p->notifyPath = true;
        break;
    }
    return LV2_WORKER_SUCCESS;
}

}  // namespace tavrorec_lv2
