/*
 * Runs a plugin under lilv and the command-line tool on the same audio, so that tests can compare
 * their samples. A block goes from interleaved 16-bit samples to one float buffer per channel,
 * through the plugin, and back; then the notify port is read and queued worker jobs run on the
 * calling thread. Tuning requests wait in the instance until the next block writes them to the
 * control port. Each instance borrows its World, whose URID map and names must outlive it. The
 * tool side exchanges WAV files in a temporary folder that is removed at exit.
 */
#include "test_host.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace lv2test {

// ---------------------------------------------------------------- world
World::World() {
    // Only the build tree's bundle (the test's environment sets LV2_PATH).
    world_ = lilv_world_new();
    lilv_world_load_all(world_);
    // Both handles are this object's address, so a World must stay where it was built once an
    // instance has its map.
    map_ = {this, mapUri};
    unmap_ = {this, unmapUri};
}

World::~World() { lilv_world_free(world_); }

const LilvPlugin *World::plugin(const char *uri) const {
    LilvNode *n = lilv_new_uri(world_, uri);
    const LilvPlugin *p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), n);
    lilv_node_free(n);
    // A wrong LV2_PATH ends the test here with the URI in the message, so callers need no null
    // check.
    if (!p) throw std::runtime_error(std::string("plugin ") + uri + " not found on LV2_PATH");
    return p;
}

LV2_URID World::mapUri(LV2_URID_Map_Handle h, const char *uri) {
    World *w = static_cast<World *>(h);
    auto it = w->ids_.find(uri);
    if (it != w->ids_.end()) return it->second;
    // An id is the name's position counted from one: the first URI gets 1, the second 2, and
    // unmapUri() subtracts one again. Zero stays free, as LV2 reserves it for no URID. A URI seen
    // before returns its old id above.
    w->names_.push_back(uri);
    const LV2_URID id = static_cast<LV2_URID>(w->names_.size());
    w->ids_[uri] = id;
    return id;
}

const char *World::unmapUri(LV2_URID_Unmap_Handle h, LV2_URID id) {
    World *w = static_cast<World *>(h);
    return id >= 1 && id <= w->names_.size() ? w->names_[id - 1].c_str() : nullptr;
}

// ---------------------------------------------------------------- instance
Instance::Instance(World &w, const char *uri, double rate, bool withWorker) : w_(w), plugin_(w.plugin(uri)) {
    // Any URI other than the stereo one is taken as one channel, and the port numbering in
    // connect() follows from this count.
    channels_ = std::strcmp(uri, kStereo) == 0 ? 2 : 1;
    logFeature_ = {this, logPrintf, logVprintf};
    schedule_ = {this, schedule};
    mapF_ = {LV2_URID__map, w.map()};
    unmapF_ = {LV2_URID__unmap, w.unmap()};
    logF_ = {LV2_LOG__log, &logFeature_};
    scheduleF_ = {LV2_WORKER__schedule, &schedule_};
    // The features point at members, not locals, because the plugin may keep them after
    // instantiation and the state calls pass the same list again. The list must end in a null
    // pointer, which is pushed last.
    features_ = {&mapF_, &unmapF_, &logF_};
    if (withWorker) features_.push_back(&scheduleF_);
    features_.push_back(nullptr);
    jobs_.resize(16);
    replies_.resize(16);

    const uint32_t n = lilv_plugin_get_num_ports(plugin_);
    // Sized once, before connect() gives the plugin the addresses of these elements; a later
    // resize would leave its ports pointing at freed memory. The same holds for the audio buffers.
    values_.assign(n, 0.0f);
    // Ports without a default stay NaN here and keep the 0 set above; the others start at the
    // bundle's default, as in a host that has just loaded the plugin.
    std::vector<float> defaults(n, NAN);
    lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, defaults.data());
    for (uint32_t i = 0; i < n; ++i) {
        const LilvPort *port = lilv_plugin_get_port_by_index(plugin_, i);
        index_[lilv_node_as_string(lilv_port_get_symbol(plugin_, port))] = i;
        if (!std::isnan(defaults[i])) values_[i] = defaults[i];
    }
    audio_.assign(static_cast<size_t>(2 * channels_), std::vector<float>(kMaxBlock));
    lv2_atom_forge_init(&forge_, w.map());
    patchSet_ = w.urid(LV2_PATCH__Set);
    patchGet_ = w.urid(LV2_PATCH__Get);
    patchProperty_ = w.urid(LV2_PATCH__property);
    patchValue_ = w.urid(LV2_PATCH__value);
    tuningUrid_ = w.urid("urn:tavrorec:tuning");
    chunk_ = w.urid(LV2_ATOM__Chunk);
    instance_ = lilv_plugin_instantiate(plugin_, rate, features_.data());
    // A failed instantiation leaves the pointer null for ok() to report, and nothing is connected.
    // Check ok() before any call that reaches the plugin.
    if (instance_) {
        worker_ = static_cast<const LV2_Worker_Interface *>(
            lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
        connect();
    }
}

Instance::~Instance() {
    if (!instance_) return;
    // LV2 asks for deactivate() before cleanup, but only on an instance that was activated, hence
    // the flag.
    if (activated_) lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
}

// Relies on the audio ports coming first: in stereo, ports 0 and 1 are inputs and 2 and 3 outputs,
// so the remaining ports, from 4 on, are the two atom ports, found by symbol, or single floats in
// values_.
void Instance::connect() {
    for (int c = 0; c < channels_; ++c) {
        lilv_instance_connect_port(instance_, static_cast<uint32_t>(c), audio_[c].data());
        lilv_instance_connect_port(instance_, static_cast<uint32_t>(channels_ + c), audio_[channels_ + c].data());
    }
    for (const auto &kv : index_) {
        if (kv.first == "control") lilv_instance_connect_port(instance_, kv.second, control_);
        else if (kv.first == "notify") lilv_instance_connect_port(instance_, kv.second, notify_);
        else if (kv.second >= static_cast<uint32_t>(2 * channels_))
            lilv_instance_connect_port(instance_, kv.second, &values_[kv.second]);
    }
}

// Writes straight into the float the port is connected to, so the plugin sees it at its next run()
// without a message. An unknown symbol throws from at(), which catches a misspelt control name.
void Instance::set(const std::string &symbol, float v) { values_.at(index_.at(symbol)) = v; }
float Instance::get(const std::string &symbol) const { return values_.at(index_.at(symbol)); }

void Instance::activate() {
    lilv_instance_activate(instance_);
    activated_ = true;
}

// Holds one path: a second call before the next block replaces the first, and an empty path sends
// nothing.
void Instance::setTuning(const std::string &path) { pendingTuning_ = path; }
void Instance::getTuning() { pendingGet_ = true; }

// Rebuilds the sequence from the start of the buffer for every block, so an old message is not
// delivered twice; with nothing pending the plugin gets an empty sequence. Events carry frame time
// 0 and so belong to the block's start.
void Instance::writeControl() {
    lv2_atom_forge_set_buffer(&forge_, control_, sizeof control_);
    LV2_Atom_Forge_Frame seq, obj;
    lv2_atom_forge_sequence_head(&forge_, &seq, 0);
    if (!pendingTuning_.empty()) {
        lv2_atom_forge_frame_time(&forge_, 0);
        lv2_atom_forge_object(&forge_, &obj, 0, patchSet_);
        lv2_atom_forge_key(&forge_, patchProperty_);
        lv2_atom_forge_urid(&forge_, tuningUrid_);
        lv2_atom_forge_key(&forge_, patchValue_);
        lv2_atom_forge_path(&forge_, pendingTuning_.c_str(), static_cast<uint32_t>(pendingTuning_.size()));
        // Closes the object before another event is begun; the sequence frame stays open until
        // both requests have been considered.
        lv2_atom_forge_pop(&forge_, &obj);
        pendingTuning_.clear();
    }
    if (pendingGet_) {
        lv2_atom_forge_frame_time(&forge_, 0);
        lv2_atom_forge_object(&forge_, &obj, 0, patchGet_);
        lv2_atom_forge_pop(&forge_, &obj);
        pendingGet_ = false;
    }
    lv2_atom_forge_pop(&forge_, &seq);
    // The notify port: an empty sequence with the room to write into.
    LV2_Atom_Sequence *out = reinterpret_cast<LV2_Atom_Sequence *>(notify_);
    // The Chunk type marks the buffer as not yet written, and readNotify() skips it if the plugin
    // leaves it so. The size leaves out the 8-byte atom header: 8192 - 8 = 8184.
    out->atom.type = chunk_;
    out->atom.size = sizeof notify_ - sizeof(LV2_Atom);
}

// The notify port is not read here and the next block resets it, so notifications from a block run
// this way do not reach notified().
void Instance::runOnly(uint32_t pairs) {
    writeControl();
    lilv_instance_run(instance_, pairs);
}

void Instance::readNotify() {
    const LV2_Atom_Sequence *seq = reinterpret_cast<const LV2_Atom_Sequence *>(notify_);
    if (seq->atom.type != w_.urid(LV2_ATOM__Sequence)) return;
    LV2_ATOM_SEQUENCE_FOREACH(seq, ev) {
        const LV2_Atom_Object *obj = reinterpret_cast<const LV2_Atom_Object *>(&ev->body);
        // Events other than patch:Set objects are passed over; the body's type is tested first,
        // since otype has meaning only in an object.
        if (ev->body.type != w_.urid(LV2_ATOM__Object) || obj->body.otype != w_.urid(LV2_PATCH__Set)) continue;
        const LV2_Atom *value = nullptr;
        // The closing 0 ends the variable list of keys; value stays null if the object has no such
        // property.
        lv2_atom_object_get(obj, w_.urid(LV2_PATCH__value), &value, 0);
        if (value && value->type == w_.urid(LV2_ATOM__Path))
            pendingNotify_.emplace_back(static_cast<const char *>(LV2_ATOM_BODY_CONST(value)));
    }
}

std::vector<std::string> Instance::notified() {
    std::vector<std::string> v;
    // Swapping with an empty vector hands over the paths and clears the list in one step, so each
    // path is reported once.
    v.swap(pendingNotify_);
    return v;
}

void Instance::runWorker() {
    // Jobs in order, then their replies, as after a worker thread's turn.
    for (size_t i = 0; i < jobCount_; ++i) worker_->work(lilv_instance_get_handle(instance_), respond, this, jobs_[i].size, jobs_[i].data);
    // Cleared before the replies go out, so a job scheduled from work_response() stays queued for
    // the next turn instead of being dropped.
    jobCount_ = 0;
    for (size_t i = 0; i < replyCount_; ++i)
        worker_->work_response(lilv_instance_get_handle(instance_), replies_[i].size, replies_[i].data);
    replyCount_ = 0;
}

// pairs must not exceed kMaxBlock, the length of each channel buffer. Dividing by 32768 is exact
// in float: 16384 becomes 0.5 and comes back as 16384, so the conversion adds no rounding to a
// comparison.
void Instance::run(const int16_t *in, int16_t *out, uint32_t pairs) {
    for (int c = 0; c < channels_; ++c)
        for (uint32_t i = 0; i < pairs; ++i) audio_[c][i] = in[i * channels_ + c] / 32768.0f;
    runOnly(pairs);
    for (int c = 0; c < channels_; ++c)
        for (uint32_t i = 0; i < pairs; ++i) {
            // Checked before the cast, which would otherwise hide a fraction or an overflow. NaN
            // is caught as well, since it is unequal to itself.
            const float s = audio_[channels_ + c][i] * 32768.0f;
            // The plugin's output is a 16-bit value over 32768 exactly.
            if (s != std::floor(s) || s < -32768.0f || s > 32767.0f)
                throw std::runtime_error("output sample is not a 16-bit value: " + std::to_string(s));
            out[i * channels_ + c] = static_cast<int16_t>(s);
        }
    readNotify();
    runWorker();
}

std::vector<int16_t> Instance::process(const std::vector<int16_t> &in, const std::vector<uint32_t> &blocks) {
    std::vector<int16_t> out(in.size());
    const size_t frames = in.size() / channels_;
    size_t at = 0, k = 0;
    while (at < frames) {
        uint32_t n = blocks[k++ % blocks.size()];
        // Cuts the last block to what is left. With 1000 frames and lengths 1, 480, 7, two rounds
        // and one more frame reach 977, so the next 480 becomes 23. At least one length must be
        // above zero, or the loop cannot advance.
        if (n > frames - at) n = static_cast<uint32_t>(frames - at);
        run(in.data() + at * channels_, out.data() + at * channels_, n);
        at += n;
    }
    return out;
}

int Instance::logPrintf(LV2_Log_Handle h, LV2_URID type, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int r = logVprintf(h, type, fmt, args);
    va_end(args);
    return r;
}

// Each call adds one entry, cut at 4095 characters; the return value is the uncut length that
// vsnprintf reports.
int Instance::logVprintf(LV2_Log_Handle h, LV2_URID, const char *fmt, va_list args) {
    char buf[4096];
    const int r = std::vsnprintf(buf, sizeof buf, fmt, args);
    static_cast<Instance *>(h)->log_.emplace_back(buf);
    return r;
}

// The plugin calls this while it runs. The data is copied because it need not outlive the call,
// and a full queue or a message over 8192 bytes is refused with an error the plugin can handle.
LV2_Worker_Status Instance::schedule(LV2_Worker_Schedule_Handle h, uint32_t size, const void *data) {
    Instance *self = static_cast<Instance *>(h);
    if (self->jobCount_ == self->jobs_.size() || size > sizeof(Message::data)) return LV2_WORKER_ERR_NO_SPACE;
    Message &m = self->jobs_[self->jobCount_++];
    m.size = size;
    std::memcpy(m.data, data, size);
    return LV2_WORKER_SUCCESS;
}

// Called from within work(): the reply is kept until runWorker() has finished the jobs, under the
// same limits as schedule().
LV2_Worker_Status Instance::respond(LV2_Worker_Respond_Handle h, uint32_t size, const void *data) {
    Instance *self = static_cast<Instance *>(h);
    if (self->replyCount_ == self->replies_.size() || size > sizeof(Message::data)) return LV2_WORKER_ERR_NO_SPACE;
    Message &m = self->replies_[self->replyCount_++];
    m.size = size;
    std::memcpy(m.data, data, size);
    return LV2_WORKER_SUCCESS;
}

// lilv asks for a port's value by symbol while it takes a snapshot. Null means nothing to save, so
// outputs, audio and atom ports stay out of the state.
const void *Instance::portValue(const char *symbol, void *self, uint32_t *size, uint32_t *type) {
    Instance *i = static_cast<Instance *>(self);
    const auto it = i->index_.find(symbol);
    const LilvPort *port = lilv_plugin_get_port_by_index(i->plugin_, it->second);
    LilvNode *input = lilv_new_uri(i->w_.world(), LV2_CORE__InputPort);
    LilvNode *control = lilv_new_uri(i->w_.world(), LV2_CORE__ControlPort);
    const bool isInputControl = lilv_port_is_a(i->plugin_, port, input) && lilv_port_is_a(i->plugin_, port, control);
    lilv_node_free(input);
    lilv_node_free(control);
    if (!isInputControl) return nullptr;
    *size = sizeof(float);
    *type = i->w_.urid(LV2_ATOM__Float);
    return &i->values_[it->second];
}

// The counterpart of portValue() on restore; a value that is not a float is ignored and the
// control keeps what it had.
void Instance::setPortValue(const char *symbol, void *self, const void *value, uint32_t size, uint32_t type) {
    Instance *i = static_cast<Instance *>(self);
    if (size == sizeof(float) && type == i->w_.urid(LV2_ATOM__Float)) i->set(symbol, *static_cast<const float *>(value));
}

std::string Instance::saveState() {
    LilvState *st = lilv_state_new_from_instance(plugin_, instance_, w_.map(), nullptr, nullptr, nullptr, nullptr,
                                                 portValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                                 features_.data());
    // lilv allocates the text, so it is copied into a string and then released with lilv_free().
    char *text = lilv_state_to_string(w_.world(), w_.map(), w_.unmap(), st, "urn:tavrorec:test-state", nullptr);
    std::string s = text;
    lilv_free(text);
    lilv_state_free(st);
    return s;
}

void Instance::restoreState(const std::string &text) {
    LilvState *st = lilv_state_new_from_string(w_.world(), w_.map(), text.c_str());
    if (!st) throw std::runtime_error("state text not read back");
    // Restores both halves: the plugin's own properties through its state interface, and the
    // control values through setPortValue(), which the plugin reads at its next run().
    lilv_state_restore(st, instance_, setPortValue, this, 0, features_.data());
    lilv_state_free(st);
}

// ---------------------------------------------------------------- the tool
namespace {
std::string gTempDir;
void removeTempDir() { std::filesystem::remove_all(gTempDir); }
}  // namespace

// The folder is made on the first call and shared by later ones in the process.
std::string tempDir() {
    if (gTempDir.empty()) {
        // A writable array, because mkdtemp() replaces the X's in place.
        char tmpl[] = "/tmp/tavrorec-lv2-test-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        gTempDir = tmpl;
        // Registered after gTempDir was constructed, so at exit the handler runs before the string
        // is destroyed.
        std::atexit(removeTempDir);
    }
    return gTempDir;
}

namespace {

void writeWav(const std::string &path, const std::vector<int16_t> &audio, int rate, int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error("cannot write " + path);
    // The count is in samples over all channels, not frames, so the vector's size fits as it is.
    sf_write_short(f, audio.data(), static_cast<sf_count_t>(audio.size()));
    sf_close(f);
}

std::vector<int16_t> readWav(const std::string &path) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    // A file that cannot be opened gives an empty vector, so after a failed tool run the caller
    // still gets the status and output to report.
    if (!f) return {};
    std::vector<int16_t> v(static_cast<size_t>(info.frames * info.channels));
    sf_read_short(f, v.data(), static_cast<sf_count_t>(v.size()));
    sf_close(f);
    return v;
}

// Makes one literal shell word. A quote inside closes the word, adds an escaped quote and opens it
// again: a'b becomes 'a'\''b'.
std::string quoted(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

ToolRun runTool(const std::vector<int16_t> &audio, int rate, int channels, int block,
                const std::vector<std::string> &options) {
    static int serial = 0;
    // The running number gives each call its own pair of files, so a run that writes nothing
    // cannot pick up an earlier result.
    const std::string base = tempDir() + "/tool" + std::to_string(serial++);
    writeWav(base + "-in.wav", audio, rate, channels);
    std::string cmd = quoted(TAVROREC_TOOL) + " process " + quoted(base + "-in.wav") + " " + quoted(base + "-out.wav") +
                      " --raw-latency --block " + std::to_string(block);
    for (const std::string &o : options) cmd += " " + quoted(o);
    // popen() captures standard output alone, so the error stream is joined to it.
    cmd += " 2>&1";
    ToolRun r;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run the tool");
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) r.output += buf;
    // Waits for the tool to end, so its output file is complete before it is read. This is a wait
    // status: 0 is success, but exit code 1 appears as 256 on Linux.
    r.status = pclose(p);
    r.audio = readWav(base + "-out.wav");
    return r;
}

int toolLatency(int rate, int channels, const std::vector<std::string> &options) {
    // A tenth of a second of silence is enough to get the latency line: at 48000 Hz in stereo,
    // 9600 samples in blocks of 480 frames.
    const ToolRun r = runTool(std::vector<int16_t>(static_cast<size_t>(rate / 10 * channels)), rate, channels,
                              rate / 100, options);
    const size_t at = r.output.find("tavrorec: latency ");
    if (r.status != 0 || at == std::string::npos) throw std::runtime_error("tool failed: " + r.output);
    return std::atoi(r.output.c_str() + at + std::strlen("tavrorec: latency "));
}

// ---------------------------------------------------------------- audio
std::vector<int16_t> recording(int rate, int channels, double seconds) {
    const size_t n = static_cast<size_t>(seconds * rate);
    std::vector<int16_t> v(n * static_cast<size_t>(channels));
    uint32_t state = 12345u;
    auto rnd = [&state]() {
        // Unsigned wrap-around is part of the generator. The fixed seed makes equal arguments give
        // equal samples, so separate runs can be compared.
        state = state * 1664525u + 1013904223u;
        // Takes the upper 16 bits, as the low bits of such a generator repeat after short periods.
        return static_cast<int32_t>(state >> 16) - 32768;  // -32768..32767
    };
    double lowL = 0, lowR = 0;
    const double pi = 3.14159265358979323846;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Syllables: 180 ms tone bursts of a few harmonics, loud and quiet.
        const double env = std::fmod(t, 0.3) < 0.18 ? std::sin(pi * std::fmod(t, 0.3) / 0.18) : 0.0;
        // Loud for 1.2 s, then quiet for 1.2 s, which is four bursts of each.
        const double level = std::fmod(t, 2.4) < 1.2 ? 9000.0 : 1500.0;
        double voice = 0;
        // Partials at 170, 340, 510 and 680 Hz with falling weight, all well below half of even an
        // 8000 Hz rate.
        for (int h = 1; h <= 4; ++h) voice += std::sin(2 * pi * 170.0 * h * t) / h;
        voice *= env * level;
        // Wind: strong low-passed noise, independent per microphone, in the
        // middle third.
        lowL = 0.995 * lowL + 0.005 * rnd();
        lowR = 0.995 * lowR + 0.005 * rnd();
        // For a 3 s signal this is from 1 s to 2 s. The low-pass filters above run all the time,
        // so the wind sets in with settled filters.
        const bool windy = t > seconds / 3 && t < 2 * seconds / 3;
        // Both channels' noise is drawn even for mono, which keeps the random sequence in step: a
        // mono recording equals the left channel of the stereo one.
        const double floorL = rnd() / 200.0, floorR = rnd() / 200.0;
        const double l = voice + floorL + (windy ? 15.0 * lowL : 0.0);
        const double r = 0.9 * voice + floorR + (windy ? 15.0 * lowR : 0.0);
        // Limits before the cast, because voice and wind together can pass the 16-bit range.
        auto clip = [](double x) { return static_cast<int16_t>(x > 32767 ? 32767 : (x < -32768 ? -32768 : std::lrint(x))); };
        if (channels == 2) {
            v[2 * i] = clip(l);
            v[2 * i + 1] = clip(r);
        } else {
            v[i] = clip(l);
        }
    }
    return v;
}

}  // namespace lv2test
