// A small LV2 host for the plugin's tests, on lilv: the plugins of the
// build tree's bundle, URID map and unmap, a log that keeps its lines, a
// worker that runs its jobs between run() calls (in order, as a host's
// worker thread would, but at known block boundaries), the state through
// lilv's state API, and the tool run on the same audio for comparison.
#ifndef TAVROREC_LV2_TEST_HOST_H
#define TAVROREC_LV2_TEST_HOST_H

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lv2test {

constexpr const char *kStereo = "urn:tavrorec:stereo";
constexpr const char *kMono = "urn:tavrorec:mono";

// Maximum host block of these tests (beyond one entry-point call's length).
constexpr uint32_t kMaxBlock = 20000;

class World {
public:
    World();
    ~World();
    LilvWorld *world() const { return world_; }
    const LilvPlugin *plugin(const char *uri) const;
    LV2_URID_Map *map() { return &map_; }
    LV2_URID_Unmap *unmap() { return &unmap_; }
    LV2_URID urid(const char *uri) { return map_.map(map_.handle, uri); }

private:
    LilvWorld *world_;
    std::map<std::string, LV2_URID> ids_;
    std::vector<std::string> names_;
    LV2_URID_Map map_;
    LV2_URID_Unmap unmap_;
    static LV2_URID mapUri(LV2_URID_Map_Handle h, const char *uri);
    static const char *unmapUri(LV2_URID_Unmap_Handle h, LV2_URID id);
};

// Control values by port symbol.
using Controls = std::map<std::string, float>;

class Instance {
public:
    // withWorker = false: a host without the worker feature (as lv2apply).
    Instance(World &w, const char *uri, double rate, bool withWorker = true);
    ~Instance();
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    bool ok() const { return instance_ != nullptr; }
    LilvInstance *lilv() const { return instance_; }
    int channels() const { return channels_; }
    const std::vector<std::string> &log() const { return log_; }
    void clearLog() { log_.clear(); }

    void set(const std::string &symbol, float v);
    void set(const Controls &c) {
        for (const auto &kv : c) set(kv.first, kv.second);
    }
    float get(const std::string &symbol) const;
    float latency() const { return get("latency"); }

    void activate();
    // Sends patch:Set of the tuning file with the next run().
    void setTuning(const std::string &path);
    void getTuning();
    // One block of interleaved 16-bit audio (pairs frames) through run(),
    // then the worker's jobs and their replies. out gets pairs frames.
    void run(const int16_t *in, int16_t *out, uint32_t pairs);
    // run() alone (the worker's jobs wait): what the allocation counter sees.
    void runOnly(uint32_t pairs);
    void runWorker();
    // Whole signal in blocks of the given lengths (repeated).
    std::vector<int16_t> process(const std::vector<int16_t> &in, const std::vector<uint32_t> &blocks);
    // Tuning files named by patch:Set on the notify port since the last call.
    std::vector<std::string> notified();
    size_t pendingJobs() const { return jobCount_; }

    // State through lilv: a snapshot as text, and a snapshot restored.
    std::string saveState();
    void restoreState(const std::string &text);

private:
    World &w_;
    const LilvPlugin *plugin_;
    LilvInstance *instance_ = nullptr;
    int channels_;
    bool activated_ = false;
    std::vector<std::string> log_;
    std::map<std::string, uint32_t> index_;
    std::vector<float> values_;
    std::vector<std::vector<float>> audio_;  // in channels then out channels
    alignas(8) uint8_t control_[8192];
    alignas(8) uint8_t notify_[8192];
    LV2_Atom_Forge forge_;
    // Mapped once: mapping allocates, and the control port is written
    // inside the counted run() calls.
    LV2_URID patchSet_, patchGet_, patchProperty_, patchValue_, tuningUrid_, chunk_;
    std::string pendingTuning_;
    bool pendingGet_ = false;
    std::vector<std::string> pendingNotify_;
    // Worker: job and reply queues of copied messages, in slots made up
    // front, so that schedule_work allocates nothing in run().
    struct Message {
        uint32_t size = 0;
        uint8_t data[8192];
    };
    std::vector<Message> jobs_, replies_;
    size_t jobCount_ = 0, replyCount_ = 0;
    const LV2_Worker_Interface *worker_ = nullptr;

    LV2_Log_Log logFeature_;
    LV2_Worker_Schedule schedule_;
    LV2_Feature mapF_, unmapF_, logF_, scheduleF_;
    std::vector<const LV2_Feature *> features_;

    void connect();
    void writeControl();
    void readNotify();
    static int logPrintf(LV2_Log_Handle, LV2_URID, const char *, ...);
    static int logVprintf(LV2_Log_Handle, LV2_URID, const char *, va_list);
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle, uint32_t, const void *);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle, uint32_t, const void *);
    static const void *portValue(const char *symbol, void *self, uint32_t *size, uint32_t *type);
    static void setPortValue(const char *symbol, void *self, const void *value, uint32_t size, uint32_t type);
};

// ---------------------------------------------------------------- the tool
struct ToolRun {
    int status = -1;
    std::string output;          // standard output and error
    std::vector<int16_t> audio;  // the written file, interleaved
};
// tavrorec process on the interleaved audio (written as a 16-bit WAV) with
// --raw-latency --block BLOCK and the given options.
ToolRun runTool(const std::vector<int16_t> &audio, int rate, int channels, int block,
                const std::vector<std::string> &options);
// The tool's latency in pairs for these options, from its latency line.
int toolLatency(int rate, int channels, const std::vector<std::string> &options);

// A deterministic test recording: speech-like tone bursts over a noise floor,
// with a stretch of strong independent low-frequency noise (wind) at each
// microphone; interleaved when stereo.
std::vector<int16_t> recording(int rate, int channels, double seconds);

std::string tempDir();

}  // namespace lv2test

#endif
