// The TavroRec LV2 plugins: the recording chain on the host's audio, stereo
// (two microphones in, two out) and mono. The controls select the chain and
// its switches, a patch:Parameter names the tuning file, which the worker
// thread reads and checks with the tool's tuning library (worker.cpp); the
// state keeps the tuning file beside the controls (state.cpp). One instance
// per process: the library's state is global.
#include "plugin_instance.h"

namespace tavrorec_lv2 {

namespace {
// The library holds one chain per process; the instance that owns it holds
// this claim from instantiate to cleanup.
std::atomic<bool> gChainClaimed{false};
}  // namespace

// ---------------------------------------------------------------- settings
namespace {
float value(const float *port, float fallback) { return port ? *port : fallback; }

int rounded(float v, int lo, int hi) {
    if (!(v == v)) return lo;
    const float r = std::floor(v + 0.5f);
    return r < lo ? lo : (r > hi ? hi : static_cast<int>(r));
}

}  // namespace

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

Tuning readTuningFor(const ChainHost &host, const std::string &path) {
    Tuning t = tavrorec_tool::readTuningFile(path);
    host.prepare(t, Settings{});  // throws when a filter that is on has no row for the rate
    return t;
}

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


namespace {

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
