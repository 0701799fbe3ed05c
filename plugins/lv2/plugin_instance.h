// The plugins' instance and the pieces of it that its sources share: the
// ports, the URIDs, the messages between run() and the worker, and the
// functions of the worker (worker.cpp) and of the state (state.cpp).
#ifndef TAVROREC_LV2_PLUGIN_INSTANCE_H
#define TAVROREC_LV2_PLUGIN_INSTANCE_H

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

using tavrorec_tool::Tuning;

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

// The settings the control ports select, in range.
Settings readSettings(const Plugin &p);
// dst = the n bytes of src, cut to the capacity, NUL-terminated.
void copyPath(char *dst, const char *src, size_t n);
// A tuning file read and checked for the host's rate (every filter that is
// on has a row for it). Throws ToolError; allocates, never in run().
Tuning readTuningFor(const ChainHost &host, const std::string &path);
// Sets the chain up with the current tuning and settings where the library
// is this thread's (activate, restore, the worker during a lent set-up).
// False when the tuning could not be set up: the chain then runs without it.
bool setUpHere(Plugin *p, const Settings &s, int blockPairs);

// From run(): a tuning file to read, a set-up to make (the chain is lent to
// the worker until its reply).
void scheduleLoad(Plugin *p, const char *path);
void scheduleSetUp(Plugin *p, const Settings &s);
LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle rh, uint32_t size,
                       const void *data);
LV2_Worker_Status workResponse(LV2_Handle h, uint32_t size, const void *data);

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle sh, uint32_t flags,
                      const LV2_Feature *const *features);
LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle sh, uint32_t flags,
                         const LV2_Feature *const *features);

}  // namespace tavrorec_lv2

#endif
