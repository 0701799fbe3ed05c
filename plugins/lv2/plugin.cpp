// The TavroRec LV2 plugins: the recording chain on the host's audio, stereo
// (two microphones in, two out) and mono. The controls select the chain and
// its switches, a patch:Parameter names the tuning file, which the worker
// thread reads and checks with the tool's tuning library; the state keeps
// the tuning file beside the controls. One instance per process: the
// library's state is global.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "chain_host.h"
#include "sample_rates.h"
#include "tuning.h"

#define TAVROREC_LV2_URI "urn:tavrorec"
#define TAVROREC_LV2_STEREO_URI TAVROREC_LV2_URI ":stereo"
#define TAVROREC_LV2_MONO_URI TAVROREC_LV2_URI ":mono"
#define TAVROREC_LV2_TUNING_URI TAVROREC_LV2_URI ":tuning"

namespace tavrorec_lv2 {
namespace {

using tavrorec_tool::Tuning;

// The library holds one chain per process; the instance that owns it holds
// this claim from instantiate to cleanup.
std::atomic<bool> gChainClaimed{false};

// Control ports after the audio ports, in this order.
enum Control { kChain, kWind, kNsLevel, kCalibration, kLowVolumeDb, kEnabled, kControlCount };
// Then the latency output and the two atom ports.
constexpr uint32_t kLatencyOffset = kControlCount;
constexpr uint32_t kControlAtomOffset = kControlCount + 1;
constexpr uint32_t kNotifyAtomOffset = kControlCount + 2;

// Longest tuning file path the audio thread keeps (for patch:Get) and
// sends to the worker.
constexpr size_t kPathCapacity = 4096;

struct Uris {
    LV2_URID atomPath, atomUrid, atomInt, atomObject;
    LV2_URID patchSet, patchGet, patchProperty, patchValue;
    LV2_URID tuning, nominalBlock, maxBlock;

    void map(LV2_URID_Map *m) {
        atomPath = m->map(m->handle, LV2_ATOM__Path);
        atomUrid = m->map(m->handle, LV2_ATOM__URID);
        atomInt = m->map(m->handle, LV2_ATOM__Int);
        atomObject = m->map(m->handle, LV2_ATOM__Object);
        patchSet = m->map(m->handle, LV2_PATCH__Set);
        patchGet = m->map(m->handle, LV2_PATCH__Get);
        patchProperty = m->map(m->handle, LV2_PATCH__property);
        patchValue = m->map(m->handle, LV2_PATCH__value);
        tuning = m->map(m->handle, TAVROREC_LV2_TUNING_URI);
        nominalBlock = m->map(m->handle, LV2_BUF_SIZE__nominalBlockLength);
        maxBlock = m->map(m->handle, LV2_BUF_SIZE__maxBlockLength);
    }
};

// A tuning read and checked on the worker, on its way to the chain.
struct LoadedTuning {
    Tuning tuning;
    std::string path;
};

// Messages between run() and the worker (copied bytes; the pointers stay in
// this process). A host may hand them over at any alignment: they are read
// by copying.
enum class Job : uint32_t { Load, SetUp };
struct JobMessage {
    Job job;
    LoadedTuning *loaded;  // SetUp: the tuning to set up with, or null for the current one
    Settings settings;     // SetUp: the settings to set up with
    int blockPairs;        // SetUp: the host block length
    char path[1];          // Load: the file, NUL-terminated (the message is longer)
};
enum class Reply : uint32_t { Loaded, Failed, SetUp };
struct ReplyMessage {
    Reply reply;
    LoadedTuning *loaded;  // Loaded
    bool firOn;            // SetUp: a calibration FIR is on
    bool newPath;          // SetUp: path holds the tuning file now set up
    char path[1];
};

struct Plugin {
    Plugin(int rate, int channels) : host(rate, channels) {}

    ChainHost host;
    int channels;
    LV2_URID_Map *map = nullptr;
    LV2_Worker_Schedule *schedule = nullptr;
    LV2_Log_Logger logger{};
    Uris uris{};
    LV2_Atom_Forge forge{};
    int nominalBlock = 0;

    const float *audioIn[2] = {nullptr, nullptr};
    float *audioOut[2] = {nullptr, nullptr};
    const float *control[kControlCount] = {};
    float *latency = nullptr;
    const LV2_Atom_Sequence *controlAtoms = nullptr;
    LV2_Atom_Sequence *notifyAtoms = nullptr;

    // The tuning the chain is set up with. Written where the library is
    // owned: activate() and restore() (never concurrent with run()), and the
    // worker while run() has lent it the chain.
    std::unique_ptr<Tuning> tuning = std::make_unique<Tuning>();
    // Its file name, for save(), which may run beside the worker.
    std::mutex pathMutex;
    std::string tuningPath;

    // Audio thread's own view.
    bool lent = false;                   // the worker holds the chain for a set-up
    bool loadInFlight = false;
    LoadedTuning *ready = nullptr;       // loaded, waiting for its set-up
    bool queued = false;                 // a file asked for while another was on its way
    char queuedPath[kPathCapacity] = {};
    char currentPath[kPathCapacity] = {};  // for patch:Get
    bool notifyPath = false;
    bool firOn = false;

    // Scratch for messages to the worker (sized once).
    alignas(JobMessage) char jobBuffer[sizeof(JobMessage) + kPathCapacity] = {};
};

// ---------------------------------------------------------------- settings
float value(const float *port, float fallback) { return port ? *port : fallback; }

int rounded(float v, int lo, int hi) {
    if (!(v == v)) return lo;
    const float r = std::floor(v + 0.5f);
    return r < lo ? lo : (r > hi ? hi : static_cast<int>(r));
}

Settings readSettings(const Plugin &p) {
    Settings s;
    s.chain = static_cast<Chain>(rounded(value(p.control[kChain], 0), 0, 2));
    s.wind = value(p.control[kWind], 1) > 0.5f;
    s.nsLevel = rounded(value(p.control[kNsLevel], 0), 0, 4);
    s.calibration = value(p.control[kCalibration], 1) > 0.5f;
    s.lowVolumeDb = rounded(value(p.control[kLowVolumeDb], -5), -15, 3);
    s.enabled = value(p.control[kEnabled], 1) > 0.5f;
    return s;
}

void copyPath(char *dst, const char *src, size_t n) {
    const size_t len = n < kPathCapacity - 1 ? n : kPathCapacity - 1;
    std::memcpy(dst, src, len);
    dst[len] = '\0';
}

// ---------------------------------------------------------------- instance
void releaseClaim() { gChainClaimed.store(false); }

LV2_Handle instantiate(const LV2_Descriptor *descriptor, double rate, const char *, const LV2_Feature *const *features,
                       int channels) {
    LV2_URID_Map *map = nullptr;
    LV2_Log_Log *log = nullptr;
    LV2_Worker_Schedule *schedule = nullptr;
    const LV2_Options_Option *options = nullptr;
    lv2_features_query(features, LV2_URID__map, &map, false, LV2_LOG__log, &log, false, LV2_WORKER__schedule,
                       &schedule, false, LV2_OPTIONS__options, &options, false, nullptr);
    LV2_Log_Logger logger;
    lv2_log_logger_init(&logger, map, log);

    const int hz = static_cast<int>(rate);
    if (static_cast<double>(hz) != rate || tavrorec_tool::rateCode(hz) < 0) {
        lv2_log_error(&logger, "tavrorec: error: %s: sampling rate %g Hz is not supported; supported rates: %s\n",
                      descriptor->URI, rate, tavrorec_tool::supportedRatesText().c_str());
        return nullptr;
    }
    if (gChainClaimed.exchange(true)) {
        lv2_log_error(&logger,
                      "tavrorec: error: %s: one chain per process: another TavroRec plugin instance is running in "
                      "this process and the library's state is global; remove that instance or run this one in "
                      "another process\n",
                      descriptor->URI);
        return nullptr;
    }
    Plugin *p = new (std::nothrow) Plugin(hz, channels);
    if (!p) {
        releaseClaim();
        return nullptr;
    }
    p->channels = channels;
    p->map = map;
    p->schedule = schedule;
    p->logger = logger;
    if (map) {
        p->uris.map(map);
        lv2_atom_forge_init(&p->forge, map);
        for (const LV2_Options_Option *o = options; o && o->key; ++o) {
            if (o->type != p->uris.atomInt || o->size != sizeof(int32_t)) continue;
            const int32_t v = *static_cast<const int32_t *>(o->value);
            if (o->key == p->uris.nominalBlock) p->nominalBlock = v;
            else if (o->key == p->uris.maxBlock && p->nominalBlock == 0) p->nominalBlock = v;
        }
    }
    return p;
}

LV2_Handle instantiateStereo(const LV2_Descriptor *d, double rate, const char *bundle, const LV2_Feature *const *f) {
    return instantiate(d, rate, bundle, f, 2);
}
LV2_Handle instantiateMono(const LV2_Descriptor *d, double rate, const char *bundle, const LV2_Feature *const *f) {
    return instantiate(d, rate, bundle, f, 1);
}

void connectPort(LV2_Handle h, uint32_t port, void *data) {
    Plugin *p = static_cast<Plugin *>(h);
    const uint32_t audio = static_cast<uint32_t>(2 * p->channels);
    if (port < audio) {
        const uint32_t c = port % static_cast<uint32_t>(p->channels);
        if (port < static_cast<uint32_t>(p->channels)) p->audioIn[c] = static_cast<const float *>(data);
        else p->audioOut[c] = static_cast<float *>(data);
        return;
    }
    const uint32_t k = port - audio;
    if (k < kControlCount) p->control[k] = static_cast<const float *>(data);
    else if (k == kLatencyOffset) p->latency = static_cast<float *>(data);
    else if (k == kControlAtomOffset) p->controlAtoms = static_cast<const LV2_Atom_Sequence *>(data);
    else if (k == kNotifyAtomOffset) p->notifyAtoms = static_cast<LV2_Atom_Sequence *>(data);
}

// Sets the chain up with the current tuning and settings where the library
// is this thread's (activate, restore, the worker during a lent set-up).
// False when the tuning could not be set up: the chain then runs without it.
bool setUpHere(Plugin *p, const Settings &s, int blockPairs) {
    bool ok = true;
    try {
        p->host.setUp(p->host.prepare(*p->tuning, s), s, blockPairs);
    } catch (const std::exception &e) {
        // The tuning was checked for this rate when it was loaded; should it
        // fail still, the chain runs without it rather than not at all.
        lv2_log_error(&p->logger, "tavrorec: error: %s; the chain runs without the tuning file\n", e.what());
        p->tuning = std::make_unique<Tuning>();
        p->host.setUp(p->host.prepare(*p->tuning, s), s, blockPairs);
        std::lock_guard<std::mutex> lock(p->pathMutex);
        p->tuningPath.clear();
        ok = false;
    }
    return ok;
}

void activate(LV2_Handle h) {
    Plugin *p = static_cast<Plugin *>(h);
    p->lent = false;
    if (!setUpHere(p, readSettings(*p), p->nominalBlock)) p->currentPath[0] = '\0';
    p->firOn = p->host.firOn();
}

void deactivate(LV2_Handle h) { static_cast<Plugin *>(h)->host.close(); }

void cleanup(LV2_Handle h) {
    Plugin *p = static_cast<Plugin *>(h);
    p->host.close();
    delete p->ready;
    delete p;
    releaseClaim();
}

// ---------------------------------------------------------------- run
void scheduleLoad(Plugin *p, const char *path) {
    JobMessage *m = reinterpret_cast<JobMessage *>(p->jobBuffer);
    m->job = Job::Load;
    m->loaded = nullptr;
    const size_t len = std::strlen(path);
    std::memcpy(m->path, path, len + 1);
    if (p->schedule->schedule_work(p->schedule->handle, static_cast<uint32_t>(sizeof(JobMessage) + len), m) ==
        LV2_WORKER_SUCCESS)
        p->loadInFlight = true;
}

void scheduleSetUp(Plugin *p, const Settings &s) {
    JobMessage m{};
    m.job = Job::SetUp;
    m.loaded = p->ready;
    m.settings = s;
    m.blockPairs = p->host.blockPairs();
    if (p->schedule->schedule_work(p->schedule->handle, sizeof m, &m) == LV2_WORKER_SUCCESS) {
        p->lent = true;
        p->ready = nullptr;
    }
}

// patch:Set of the tuning file, or patch:Get, on the control port.
void readMessages(Plugin *p) {
    if (!p->controlAtoms || !p->map) return;
    LV2_ATOM_SEQUENCE_FOREACH(p->controlAtoms, ev) {
        if (ev->body.type != p->uris.atomObject) continue;
        const LV2_Atom_Object *obj = reinterpret_cast<const LV2_Atom_Object *>(&ev->body);
        if (obj->body.otype == p->uris.patchGet) {
            p->notifyPath = true;
            continue;
        }
        if (obj->body.otype != p->uris.patchSet) continue;
        const LV2_Atom *property = nullptr, *val = nullptr;
        lv2_atom_object_get(obj, p->uris.patchProperty, &property, p->uris.patchValue, &val, 0);
        if (!property || property->type != p->uris.atomUrid ||
            reinterpret_cast<const LV2_Atom_URID *>(property)->body != p->uris.tuning)
            continue;
        if (!val || val->type != p->uris.atomPath || val->size == 0) continue;
        // A tuning file without a worker cannot be read without stopping the
        // audio: the host must offer one (the state restores without it).
        if (!p->schedule) continue;
        const char *file = static_cast<const char *>(LV2_ATOM_BODY_CONST(val));
        copyPath(p->queuedPath, file, strnlen(file, val->size));
        p->queued = true;
    }
}

void writeNotify(Plugin *p, uint32_t capacity) {
    if (!p->notifyAtoms || !p->map) return;
    lv2_atom_forge_set_buffer(&p->forge, reinterpret_cast<uint8_t *>(p->notifyAtoms), capacity);
    LV2_Atom_Forge_Frame seq;
    lv2_atom_forge_sequence_head(&p->forge, &seq, 0);
    if (p->notifyPath && p->currentPath[0] != '\0') {
        LV2_Atom_Forge_Frame obj;
        lv2_atom_forge_frame_time(&p->forge, 0);
        lv2_atom_forge_object(&p->forge, &obj, 0, p->uris.patchSet);
        lv2_atom_forge_key(&p->forge, p->uris.patchProperty);
        lv2_atom_forge_urid(&p->forge, p->uris.tuning);
        lv2_atom_forge_key(&p->forge, p->uris.patchValue);
        lv2_atom_forge_path(&p->forge, p->currentPath, static_cast<uint32_t>(std::strlen(p->currentPath)));
        lv2_atom_forge_pop(&p->forge, &obj);
    }
    p->notifyPath = false;
    lv2_atom_forge_pop(&p->forge, &seq);
}

void run(LV2_Handle h, uint32_t n) {
    Plugin *p = static_cast<Plugin *>(h);
    const uint32_t notifyCapacity = p->notifyAtoms ? p->notifyAtoms->atom.size : 0;
    const Settings s = readSettings(*p);
    readMessages(p);
    // One file at a time on its way: a file asked for meanwhile waits, and
    // only the last one asked for is read.
    if (p->queued && !p->loadInFlight && !p->ready) {
        p->queued = false;
        scheduleLoad(p, p->queuedPath);
    }
    // The switches and the level follow at the block boundary; a new tuning
    // or low-volume gain needs a new set-up, which allocates: the worker
    // makes it while run() leaves the chain alone and outputs silence (after
    // a set-up the chain starts from rest, with silence for its latency).
    if (!p->lent) {
        const bool gainChanged = p->host.isSetUp() && p->host.apply(s);
        if ((p->ready || gainChanged) && p->schedule) scheduleSetUp(p, s);
    }
    if (p->latency) *p->latency = static_cast<float>(chainLatency(s, p->host.rate(), p->firOn));
    if (p->lent || !p->host.isSetUp()) {
        for (int c = 0; c < p->channels; ++c)
            if (p->audioOut[c]) std::memset(p->audioOut[c], 0, n * sizeof(float));
    } else {
        p->host.process(p->audioIn, p->audioOut, n);
    }
    writeNotify(p, notifyCapacity);
}

// ---------------------------------------------------------------- worker
LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle rh, uint32_t size,
                       const void *data) {
    Plugin *p = static_cast<Plugin *>(h);
    if (size < sizeof(Job)) return LV2_WORKER_ERR_UNKNOWN;
    JobMessage m{};
    std::memcpy(&m, data, size < sizeof m ? size : sizeof m);
    if (m.job == Job::Load) {
        const char *path = static_cast<const char *>(data) + offsetof(JobMessage, path);
        const std::string file(path, strnlen(path, size - offsetof(JobMessage, path)));
        ReplyMessage r{};
        try {
            auto loaded = std::make_unique<LoadedTuning>();
            loaded->tuning = tavrorec_tool::readTuningFile(file);
            p->host.prepare(loaded->tuning, Settings{});  // rows for this rate
            loaded->path = file;
            r.reply = Reply::Loaded;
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
        if (loaded) p->tuning = std::make_unique<Tuning>(std::move(loaded->tuning));
        const bool ok = setUpHere(p, m.settings, m.blockPairs);
        std::string path;
        {
            std::lock_guard<std::mutex> lock(p->pathMutex);
            if (loaded && ok) p->tuningPath = loaded->path;
            path = p->tuningPath;
        }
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
        copyPath(p->currentPath, path, strnlen(path, size - offsetof(ReplyMessage, path)));
        if (r->newPath) p->notifyPath = true;
        break;
    }
    return LV2_WORKER_SUCCESS;
}

// ---------------------------------------------------------------- state
LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle sh, uint32_t,
                      const LV2_Feature *const *features) {
    Plugin *p = static_cast<Plugin *>(h);
    if (!p->map) return LV2_STATE_ERR_NO_FEATURE;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(p->pathMutex);
        path = p->tuningPath;
    }
    if (path.empty()) return LV2_STATE_SUCCESS;  // no tuning file: the defaults
    LV2_State_Map_Path *mapPath = nullptr;
    LV2_State_Free_Path *freePath = nullptr;
    lv2_features_query(features, LV2_STATE__mapPath, &mapPath, false, LV2_STATE__freePath, &freePath, false, nullptr);
    char *abstract = mapPath ? mapPath->abstract_path(mapPath->handle, path.c_str()) : nullptr;
    const char *stored = abstract ? abstract : path.c_str();
    const LV2_State_Status st = store(sh, p->uris.tuning, stored, std::strlen(stored) + 1, p->uris.atomPath,
                                      LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    if (abstract) {
        if (freePath) freePath->free_path(freePath->handle, abstract);
        else std::free(abstract);
    }
    return st;
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle sh, uint32_t,
                         const LV2_Feature *const *features) {
    Plugin *p = static_cast<Plugin *>(h);
    if (!p->map) return LV2_STATE_ERR_NO_FEATURE;
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void *value = retrieve(sh, p->uris.tuning, &size, &type, &flags);
    std::unique_ptr<Tuning> tuning;
    std::string path;
    if (value) {
        if (type != p->uris.atomPath) return LV2_STATE_ERR_BAD_TYPE;
        LV2_State_Map_Path *mapPath = nullptr;
        LV2_State_Free_Path *freePath = nullptr;
        lv2_features_query(features, LV2_STATE__mapPath, &mapPath, false, LV2_STATE__freePath, &freePath, false,
                           nullptr);
        const std::string stored(static_cast<const char *>(value), strnlen(static_cast<const char *>(value), size));
        char *absolute = mapPath ? mapPath->absolute_path(mapPath->handle, stored.c_str()) : nullptr;
        path = absolute ? absolute : stored;
        if (absolute) {
            if (freePath) freePath->free_path(freePath->handle, absolute);
            else std::free(absolute);
        }
        try {
            tuning = std::make_unique<Tuning>(tavrorec_tool::readTuningFile(path));
            p->host.prepare(*tuning, Settings{});
        } catch (const std::exception &e) {
            lv2_log_error(&p->logger, "tavrorec: error: %s; the previous tuning stays\n", e.what());
            return LV2_STATE_ERR_UNKNOWN;
        }
    } else {
        tuning = std::make_unique<Tuning>();  // saved without a tuning file
    }
    // Never concurrent with run(): the chain is this thread's.
    p->tuning = std::move(tuning);
    {
        std::lock_guard<std::mutex> lock(p->pathMutex);
        p->tuningPath = path;
    }
    copyPath(p->currentPath, path.data(), path.size());
    p->notifyPath = true;
    if (p->host.isSetUp()) {
        if (!setUpHere(p, p->host.applied(), p->host.blockPairs())) p->currentPath[0] = '\0';
        p->firOn = p->host.firOn();
    }
    return LV2_STATE_SUCCESS;
}

const void *extensionData(const char *uri) {
    static const LV2_Worker_Interface worker = {work, workResponse, nullptr};
    static const LV2_State_Interface state = {save, restore};
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    return nullptr;
}

const LV2_Descriptor kDescriptors[] = {
    {TAVROREC_LV2_STEREO_URI, instantiateStereo, connectPort, activate, run, deactivate, cleanup, extensionData},
    {TAVROREC_LV2_MONO_URI, instantiateMono, connectPort, activate, run, deactivate, cleanup, extensionData},
};

}  // namespace
}  // namespace tavrorec_lv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index) {
    return index < 2 ? &tavrorec_lv2::kDescriptors[index] : nullptr;
}
