#include "tuning.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sample_rates.h"
#include "tool_error.h"

namespace tavrorec_tool {

namespace {

using nlohmann::json;

class Checker {
public:
    explicit Checker(std::string file) : file_(std::move(file)) {}

    [[noreturn]] void fail(const std::string &field, const std::string &what) const {
        throw ToolError("tuning file '" + file_ + "': " + field + ": " + what);
    }

    static std::string shown(const json &v) {
        std::string s = v.dump();
        return s.size() > 40 ? s.substr(0, 37) + "..." : s;
    }

    // Rejects unknown keys (a misspelt key would silently be ignored
    // otherwise); keys starting with '_' are comments.
    void onlyKeys(const json &obj, const std::string &field, std::initializer_list<const char *> keys) const {
        if (!obj.is_object()) fail(field.empty() ? "top level" : field, "must be an object");
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            if (!it.key().empty() && it.key()[0] == '_') continue;
            bool known = false;
            for (const char *k : keys) known = known || it.key() == k;
            if (!known) {
                std::string list;
                for (const char *k : keys) list += std::string(list.empty() ? "" : ", ") + k;
                fail(join(field, it.key()), "unknown field (expected one of: " + list + ")");
            }
        }
    }

    static std::string join(const std::string &a, const std::string &b) { return a.empty() ? b : a + "." + b; }

    long long integer(const json &v, const std::string &field, long long lo, long long hi) const {
        if (!v.is_number_integer())
            fail(field, "must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi) +
                            " (got " + shown(v) + ")");
        const long long x = v.get<long long>();
        if (x < lo || x > hi)
            fail(field, "must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi) +
                            " (got " + std::to_string(x) + ")");
        return x;
    }

    bool boolean(const json &v, const std::string &field) const {
        if (!v.is_boolean()) fail(field, "must be true or false (got " + shown(v) + ")");
        return v.get<bool>();
    }

    int rateKey(const std::string &key, const std::string &field) const {
        int rate = 0;
        try {
            size_t used = 0;
            rate = std::stoi(key, &used);
            if (used != key.size()) rate = -1;
        } catch (...) {
            rate = -1;
        }
        if (rateCode(rate) < 0)
            fail(join(field, key), "is not a supported sampling rate (use one of " + supportedRatesText() + ")");
        return rate;
    }

private:
    std::string file_;
};

void readFir(const Checker &c, const json &j, const std::string &field, FirTuning &fir) {
    c.onlyKeys(j, field, {"on", "taps", "rows"});
    if (j.contains("on")) fir.on = c.boolean(j["on"], field + ".on");
    if (j.contains("taps")) fir.taps = static_cast<int>(c.integer(j["taps"], field + ".taps", 1, 512));
    else if (fir.on) c.fail(field + ".taps", "is missing (the FIR is on)");
    if (j.contains("rows")) {
        const json &rows = j["rows"];
        if (!rows.is_object()) c.fail(field + ".rows", "must be an object of rate (Hz) to coefficient row");
        for (auto it = rows.begin(); it != rows.end(); ++it) {
            const std::string f = field + ".rows." + it.key();
            const int rate = c.rateKey(it.key(), field + ".rows");
            if (!it.value().is_array()) c.fail(f, "must be an array of " + std::to_string(fir.taps) + " integers");
            if (static_cast<int>(it.value().size()) != fir.taps)
                c.fail(f, "must hold taps = " + std::to_string(fir.taps) + " coefficients (got " +
                              std::to_string(it.value().size()) + ")");
            std::vector<int16_t> row;
            for (size_t i = 0; i < it.value().size(); ++i)
                row.push_back(static_cast<int16_t>(
                    c.integer(it.value()[i], f + "[" + std::to_string(i) + "]", -32768, 32767)));
            fir.rows[rate] = row;
        }
    }
}

void readBiquad(const Checker &c, const json &j, const std::string &field, BiquadTuning &bq) {
    c.onlyKeys(j, field, {"on", "sets"});
    if (j.contains("on")) bq.on = c.boolean(j["on"], field + ".on");
    if (j.contains("sets")) {
        const json &sets = j["sets"];
        if (!sets.is_object()) c.fail(field + ".sets", "must be an object of rate (Hz) to [b0, b1, b2, -a1, -a2]");
        for (auto it = sets.begin(); it != sets.end(); ++it) {
            const std::string f = field + ".sets." + it.key();
            const int rate = c.rateKey(it.key(), field + ".sets");
            if (!it.value().is_array() || it.value().size() != 5)
                c.fail(f, "must be an array of 5 integers b0, b1, b2, -a1, -a2 in Q30");
            std::array<int32_t, 5> s{};
            for (size_t i = 0; i < 5; ++i)
                s[i] = static_cast<int32_t>(
                    c.integer(it.value()[i], f + "[" + std::to_string(i) + "]", INT32_MIN, INT32_MAX));
            bq.sets[rate] = s;
        }
    }
}

void readMic(const Checker &c, const json &j, const std::string &field, MicTuning &mic) {
    c.onlyKeys(j, field, {"fir", "biquads"});
    if (j.contains("fir")) readFir(c, j["fir"], field + ".fir", mic.fir);
    if (j.contains("biquads")) {
        const json &b = j["biquads"];
        if (!b.is_array() || b.size() > 3) c.fail(field + ".biquads", "must be an array of up to 3 sections");
        for (size_t u = 0; u < b.size(); ++u)
            readBiquad(c, b[u], field + ".biquads[" + std::to_string(u) + "]", mic.biquads[u]);
    }
}

}  // namespace

Tuning readTuningFile(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) throw ToolError("tuning file '" + path + "' does not exist");
        throw ToolError("tuning file '" + path + "' cannot be read: " + std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) throw ToolError("tuning file '" + path + "' is a directory");
    std::ifstream in(path);
    if (!in) throw ToolError("tuning file '" + path + "' cannot be read: " + std::strerror(errno));
    std::stringstream ss;
    ss << in.rdbuf();
    json j;
    try {
        j = json::parse(ss.str());
    } catch (const json::parse_error &e) {
        std::string what = e.what();
        const size_t p = what.find("parse error");
        throw ToolError("tuning file '" + path + "': not valid JSON: " +
                        (p == std::string::npos ? what : what.substr(p)));
    }
    Checker c(path);
    Tuning t;
    t.source = path;
    c.onlyKeys(j, "", {"calibration", "tuning"});
    if (j.contains("calibration")) {
        const json &cal = j["calibration"];
        c.onlyKeys(cal, "calibration", {"left", "right"});
        if (cal.contains("left")) readMic(c, cal["left"], "calibration.left", t.mic[0]);
        if (cal.contains("right")) readMic(c, cal["right"], "calibration.right", t.mic[1]);
    }
    if (j.contains("tuning")) {
        const json &w = j["tuning"];
        c.onlyKeys(w, "tuning", {"right_polarity", "low_volume_gain_db", "low_volume_step", "ns_level"});
        if (w.contains("right_polarity")) {
            t.rightPolarity = static_cast<int>(c.integer(w["right_polarity"], "tuning.right_polarity", -1, 1));
            if (t.rightPolarity == 0) c.fail("tuning.right_polarity", "must be 1 or -1 (got 0)");
        }
        if (w.contains("low_volume_gain_db"))
            t.lowVolumeGainDb = static_cast<int>(c.integer(w["low_volume_gain_db"], "tuning.low_volume_gain_db", -15, 3));
        if (w.contains("low_volume_step")) {
            // The raw tuning word: step g gives g - 5 dB.
            if (w.contains("low_volume_gain_db"))
                c.fail("tuning.low_volume_step", "give either low_volume_step or low_volume_gain_db, not both");
            t.lowVolumeGainDb = static_cast<int>(c.integer(w["low_volume_step"], "tuning.low_volume_step", -10, 8)) - 5;
        }
        if (w.contains("ns_level")) t.nsLevel = static_cast<int>(c.integer(w["ns_level"], "tuning.ns_level", 0, 4));
    }
    return t;
}

SetupArgs buildSetupArgs(const Tuning &t, int rateHz) {
    static const char *kMic[2] = {"left", "right"};
    const std::string where = t.source.empty() ? std::string("tuning") : "tuning file '" + t.source + "'";
    SetupArgs a;
    for (int m = 0; m < 2; ++m) {
        const FirTuning &fir = t.mic[m].fir;
        a.firOn[m] = fir.on ? 1 : 0;
        a.firTaps[m] = static_cast<int16_t>(fir.taps);
        a.firTable[m].assign(static_cast<size_t>(7 * fir.taps), 0);
        if (fir.on && fir.rows.count(rateHz) == 0)
            throw ToolError(where + ": calibration." + kMic[m] + ".fir.rows: no row for " + std::to_string(rateHz) +
                            " Hz (the FIR is on)");
        for (const auto &row : fir.rows)
            std::copy(row.second.begin(), row.second.end(),
                      a.firTable[m].begin() + rateCode(row.first) * fir.taps);
        for (int u = 0; u < 3; ++u) {
            const BiquadTuning &bq = t.mic[m].biquads[u];
            a.iirOn[u][m] = bq.on ? 1 : 0;
            if (bq.on && bq.sets.count(rateHz) == 0)
                throw ToolError(where + ": calibration." + kMic[m] + ".biquads[" + std::to_string(u) +
                                "].sets: no set for " + std::to_string(rateHz) + " Hz (the section is on)");
            for (const auto &s : bq.sets)
                std::copy(s.second.begin(), s.second.end(), a.iirCoef[u][m].begin() + 5 * rateCode(s.first));
        }
    }
    // The coefficient set of code 7 of the right microphone's third section
    // is never used for filtering; its words 37..39 are the tuning words.
    std::array<int32_t, 40> &words = a.iirCoef[2][1];
    words[37] = t.rightPolarity == -1 ? -1 : 0;
    words[38] = lowVolumeStepWord(t.lowVolumeGainDb);
    words[39] = t.nsLevel;
    return a;
}

}  // namespace tavrorec_tool
