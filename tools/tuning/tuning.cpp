#include "tuning.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "sample_rates.h"
#include "tavrorec_chain.h"
#include "tool_error.h"

namespace tavrorec_tool {

namespace {

using nlohmann::json;

// Indexed by microphone number, 0 left and 1 right; used both in error messages and as the JSON
// keys that tuningText writes.
const char *const kMicName[2] = {"left", "right"};

using Comments = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

// A field path as messages show it: a path built from a damaged file can be
// as long as the file, so a long one keeps its start.
std::string shownPath(const std::string &path) {
    const size_t kMax = 120;
    return path.size() > kMax ? path.substr(0, kMax - 3) + "..." : path;
}

class Checker {
public:
    explicit Checker(std::string where, Comments *comments = nullptr)
        : where_(std::move(where)), comments_(comments) {}

    [[noreturn]] void fail(const std::string &field, const std::string &what) const {
        throw ToolError(where_ + ": " + shownPath(field.empty() ? "top level" : field) + ": " + what);
    }

    const std::string &where() const { return where_; }

    // Keeps an error to one short line: a dump over 40 characters is cut to 37 plus three dots, so
    // a long array cannot flood the message.
    static std::string shown(const json &v) {
        std::string s = v.dump();
        return s.size() > 40 ? s.substr(0, 37) + "..." : s;
    }

    // Rejects unknown keys (a misspelt key would silently be ignored
    // otherwise); keys starting with '_' are comments, kept for writing back.
    void onlyKeys(const json &obj, const std::string &field, std::initializer_list<const char *> keys) const {
        if (!obj.is_object()) fail(field, "must be an object");
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            if (!it.key().empty() && it.key()[0] == '_') {
                if (comments_) (*comments_)[field].emplace_back(it.key(), it.value().dump());
                continue;
            }
            bool known = false;
            for (const char *k : keys) known = known || it.key() == k;
            if (!known) {
                std::string list;
                for (const char *k : keys) list += std::string(list.empty() ? "" : ", ") + k;
                fail(join(field, it.key()), "unknown field (expected one of: " + list + ")");
            }
        }
    }

    // Builds a dotted path; an empty parent adds no leading dot, so the root's "tuning" stays
    // "tuning" and its child becomes "tuning.ns_level".
    static std::string join(const std::string &a, const std::string &b) { return a.empty() ? b : a + "." + b; }

    // What a value is, for a message: booleans are said to be booleans,
    // since true and false read like the numbers 1 and 0 to many people.
    static std::string got(const json &v) {
        return v.is_boolean() ? "got the boolean " + shown(v) : "got " + shown(v);
    }

    // Accepts only JSON integers within lo..hi, both ends included. A number written as 3.0 is
    // held as floating point and is refused, not rounded.
    long long integer(const json &v, const std::string &field, long long lo, long long hi) const {
        const std::string range = "must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
        // A value above the signed 64-bit range is held unsigned; it is out
        // of every range here (and would wrap if read as signed).
        if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<unsigned long long>() > LLONG_MAX))
            fail(field, range + " (" + got(v) + ")");
        const long long x = v.get<long long>();
        if (x < lo || x > hi) fail(field, range + " (got " + std::to_string(x) + ")");
        return x;
    }

    // An integer that must be one of a few values, named exactly.
    long long oneOf(const json &v, const std::string &field, std::initializer_list<long long> values) const {
        std::string list;
        size_t i = 0;
        for (long long x : values) {
            // Separates with commas but puts "or" before the last value: -1 and 1 read "-1 or 1",
            // and three values would read "1, 2 or 3".
            list += (i == 0 ? "" : (i + 1 == values.size() ? " or " : ", ")) + std::to_string(x);
            ++i;
        }
        // Same guard as in integer(): an unsigned value above LLONG_MAX must not be converted to
        // signed, where it could wrap onto a permitted negative value such as -1.
        const bool isInt = v.is_number_integer() && !(v.is_number_unsigned() && v.get<unsigned long long>() > LLONG_MAX);
        if (isInt)
            for (long long x : values)
                if (v.get<long long>() == x) return x;
        fail(field, "must be " + list + " (" + got(v) + ")");
    }

    bool boolean(const json &v, const std::string &field) const {
        if (!v.is_boolean()) fail(field, "must be true or false (" + got(v) + ")");
        return v.get<bool>();
    }

    // A rate key is the rate's plain decimal spelling: " 48000", "+48000"
    // or "048000" would name 48000 as well, and two spellings of one rate
    // would escape the duplicate-key check (one row silently replacing the
    // other).
    int rateKey(const std::string &key, const std::string &field) const {
        int rate = 0;
        try {
            rate = std::stoi(key);
            if (std::to_string(rate) != key) rate = -1;
        } catch (...) {
            rate = -1;
        }
        if (rateCode(rate) < 0)
            fail(join(field, key), "is not a supported sampling rate (use one of " + supportedRatesText() + ")");
        return rate;
    }

private:
    std::string where_;
    Comments *comments_;
};

// True when both poles of 1 - c1 z^-1 - c2 z^-2 (c1 = -a1, c2 = -a2 in Q30)
// lie strictly inside the unit circle: with a1 = -c1, a2 = -c2 that is
// |a2| < 1 and |a1| < 1 + a2, decided exactly on the Q30 integers.
bool polesInsideUnitCircle(int32_t c1, int32_t c2) {
    // Widened to 64 bits since negating INT32_MIN, or adding 1.0 in Q30 to a large a2, would
    // overflow 32 bits. Example: c1 = 1.5 and c2 = -0.5625 give |a2| = 0.5625 < 1 and |a1| = 1.5 <
    // 1.5625, so the section passes; its double pole is at 0.75. A pole exactly on the circle
    // fails, as both comparisons are strict.
    const int64_t q = INT64_C(1) << 30;
    const int64_t a1 = -static_cast<int64_t>(c1), a2 = -static_cast<int64_t>(c2);
    return (a2 < 0 ? -a2 : a2) < q && (a1 < 0 ? -a1 : a1) < q + a2;
}

// The larger magnitude of the two poles, for the message.
double poleRadius(int32_t c1, int32_t c2) {
    const double p = c1 / 1073741824.0, r = c2 / 1073741824.0;  // z^2 - p z - r = 0
    const double disc = p * p + 4.0 * r;
    // A negative discriminant means a complex conjugate pair, whose product -r is the squared
    // magnitude of each pole. With c1 = 0 and c2 = -1.0, disc is -4 and the radius is 1. Here r is
    // negative, so the root is real.
    if (disc < 0) return std::sqrt(-r);
    const double s = std::sqrt(disc);
    return std::max(std::fabs(p + s), std::fabs(p - s)) / 2.0;
}

// Follows the parse: rejects a key given twice in one object (JSON parsers
// keep one of the two silently) and nesting deeper than kMaxTuningDepth,
// and knows the field path of the value being read, for the messages of
// what the parser itself refuses (a number out of range, a syntax error).
// Keys starting with '_' are comments and may repeat. Each level keeps only
// its own name and keys, so memory stays linear in the text; a path is put
// together only for a message.
class StructureCheck {
public:
    explicit StructureCheck(const Checker &c) : c_(c) {}

    bool operator()(int, json::parse_event_t event, json &parsed) {
        switch (event) {
        case json::parse_event_t::object_start: open(false); break;
        case json::parse_event_t::array_start: open(true); break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            if (!stack_.empty()) stack_.pop_back();
            break;
        case json::parse_event_t::key: {
            Level &top = stack_.back();
            top.key = parsed.get<std::string>();
            top.hasKey = true;
            if (!top.key.empty() && top.key[0] != '_' && !top.keys.insert(top.key).second)
                c_.fail(path(), "duplicate key (given more than once in the same object)");
            break;
        }
        case json::parse_event_t::value:
            if (!stack_.empty() && stack_.back().array) ++stack_.back().index;
            break;
        }
        return true;
    }

    // The field path of the value being read (or of the last one read).
    std::string path() const {
        std::string p;
        for (const Level &l : stack_) p += l.name;
        if (!stack_.empty()) p += element(stack_.back());
        return p;
    }

private:
    struct Level {
        bool array;
        std::string name;  // how the parent names this level: ".key", "key" or "[i]"
        std::set<std::string> keys;
        std::string key;   // last key read (objects)
        bool hasKey = false;
        size_t index = 0;  // next element (arrays)
    };
    // The name of the value being read inside `l`, as a path step.
    std::string element(const Level &l) const {
        if (l.array) return "[" + std::to_string(l.index) + "]";
        if (!l.hasKey) return "";
        return (&l == &stack_.front() ? "" : ".") + l.key;
    }
    void open(bool array) {
        if (static_cast<int>(stack_.size()) >= kMaxTuningDepth)
            c_.fail(path(), "nested deeper than " + std::to_string(kMaxTuningDepth) +
                                " levels of objects and arrays (a tuning nests 7); is this the right file?");
        std::string name;
        if (!stack_.empty()) {
            name = element(stack_.back());
            if (stack_.back().array) ++stack_.back().index;
        }
        stack_.push_back({array, name, {}, {}, false, 0});
    }
    const Checker &c_;
    std::vector<Level> stack_;
};

// Reads one microphone's FIR. The order matters: "on" decides whether "taps" may be absent, and
// "taps" sets the length each row must have. Absent fields leave the values already in fir, and
// rows are checked even when the filter is off.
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
            // The limits are those of int16_t, so the cast loses nothing; the index in the path
            // points at the exact coefficient, for example "rows.48000[3]".
            for (size_t i = 0; i < it.value().size(); ++i)
                row.push_back(static_cast<int16_t>(
                    c.integer(it.value()[i], f + "[" + std::to_string(i) + "]", -32768, 32767)));
            fir.rows[rate] = row;
        }
    }
}

// Reads one section's coefficient sets. mic and section serve only the error text. Stability is
// tested for each set given, including sets of a section that is off or for rates not in use.
void readBiquad(const Checker &c, const json &j, const std::string &field, int mic, int section, BiquadTuning &bq) {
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
            // s[3] and s[4] hold -a1 and -a2, the signs polesInsideUnitCircle expects. The exact
            // integer test decides; the floating-point radius is only shown, and rounded to six
            // decimals it may read 1.000000 for a pole just inside or outside.
            if (!polesInsideUnitCircle(s[3], s[4])) {
                char radius[32];
                std::snprintf(radius, sizeof radius, "%.6f", poleRadius(s[3], s[4]));
                // The message counts sections from 1 while the field path counts from 0, so
                // biquads[0] is reported as section 1.
                c.fail(f, std::string("unstable biquad (") + kMicName[mic] + " microphone, section " +
                              std::to_string(section + 1) + ", rate code " + std::to_string(rateCode(rate)) +
                              "): pole radius " + radius + ", the poles must lie strictly inside the unit circle");
            }
            bq.sets[rate] = s;
        }
    }
}

void readMic(const Checker &c, const json &j, int m, MicTuning &mic) {
    const std::string field = std::string("calibration.") + kMicName[m];
    c.onlyKeys(j, field, {"fir", "biquads"});
    if (j.contains("fir")) readFir(c, j["fir"], field + ".fir", mic.fir);
    if (j.contains("biquads")) {
        const json &b = j["biquads"];
        // The limit of three must hold before the loop, because u indexes mic.biquads directly. A
        // shorter array is accepted, and the remaining sections keep their defaults.
        if (!b.is_array() || b.size() > 3) c.fail(field + ".biquads", "must be an array of up to 3 sections");
        for (size_t u = 0; u < b.size(); ++u)
            readBiquad(c, b[u], field + ".biquads[" + std::to_string(u) + "]", m, static_cast<int>(u), mic.biquads[u]);
    }
}

// The message for text above kMaxTuningBytes (size 0: not known, a stream).
std::string tooLarge(size_t size) {
    return std::string("is larger than ") + std::to_string(kMaxTuningBytes >> 20) + " MiB" +
           (size ? " (" + std::to_string(size) + " bytes)" : std::string()) +
           ", far above any tuning (a few tens of kilobytes); is this the right file?";
}

// One warning per row of an FIR that is on whose accumulator can wrap.
void warnWrappingRows(const Checker &c, int m, const FirTuning &fir, std::vector<std::string> &warnings) {
    if (!fir.on) return;
    for (const auto &row : fir.rows) {
        const int level = firWrapLevel(row.second);
        if (level == 0) continue;
        long long sum = 0;
        for (int16_t h : row.second) sum += h < 0 ? -static_cast<long long>(h) : h;
        char text[512];
        std::snprintf(text, sizeof text,
                      "the FIR's 32-bit accumulator can wrap (the magnitudes of the taps sum to %lld, %.2f in Q14): "
                      "an input peak of %d (%.1f dBFS) or more can come out with the wrong sign; loaded as it is "
                      "(taps whose magnitudes sum below 65536, 4.0 in Q14, are safe for every input)",
                      sum, static_cast<double>(sum) / 16384.0, level, 20.0 * std::log10(level / 32768.0));
        warnings.push_back(c.where() + ": calibration." + kMicName[m] + ".fir.rows." + std::to_string(row.first) +
                           ": " + text);
    }
}

}  // namespace

int firWrapLevel(const std::vector<int16_t> &row) {
    // P and N: the sums of the positive taps and of the magnitudes of the
    // negative ones. Inputs within [-a, a] reach a (P + N) (and its
    // negative); the accumulator wraps above 2^31 - 1 or below -2^31.
    long long p = 0, n = 0;
    for (int16_t h : row) (h < 0 ? n : p) += h < 0 ? -static_cast<long long>(h) : h;
    const long long limit = INT64_C(1) << 31, total = p + n;
    if (total == 0) return 0;
    const long long a = (limit + total - 1) / total;  // smallest a with a (P + N) >= 2^31
    if (a <= 32767) return static_cast<int>(a);
    // Only the full range can wrap it, whose ends are -32768 and 32767.
    const bool wraps = 32767 * p + 32768 * n >= limit || 32768 * p + 32767 * n > limit;
    return wraps ? 32768 : 0;
}

int firBulkDelay(const std::vector<int16_t> &row) {
    int best = 0;
    for (size_t i = 1; i < row.size(); ++i)
        if (std::abs(row[i]) > std::abs(row[static_cast<size_t>(best)])) best = static_cast<int>(i);
    return best;
}

// Common prefix of the errors from parsing and from set-up, so both name the same source. Text
// that came without a source name is called just "tuning".
std::string tuningWhere(const std::string &source) {
    return source.empty() ? std::string("tuning") : "tuning file '" + source + "'";
}

Tuning parseTuning(const std::string &text, const std::string &source) {
    Tuning t;
    t.source = source;
    const Checker c(tuningWhere(source), &t.comments);
    if (text.size() > kMaxTuningBytes) throw ToolError(c.where() + ": " + tooLarge(text.size()));
    json j;
    StructureCheck structure(c);
    try {
        j = json::parse(text, std::ref(structure));
    } catch (const json::parse_error &e) {
        // The parser's words after its "[json.exception...]" tag; a
        // non-finite number (as Python writes inf and nan) is named as such.
        const size_t at = e.byte > 0 ? e.byte - 1 : 0;
        for (const char *word : {"Infinity", "NaN"})
            if (at < text.size() && text.compare(at, std::strlen(word), word) == 0)
                c.fail(structure.path(), std::string("number out of range (") + (at > 0 && text[at - 1] == '-' ? "-" : "") +
                                             word + "): every field of a tuning takes a finite number");
        std::string what = e.what();
        const size_t p = what.find("parse error");
        c.fail(structure.path(), "not valid JSON: " + (p == std::string::npos ? what : what.substr(p)));
    } catch (const json::out_of_range &e) {
        // A number beyond the range of a double (1e400, or an integer of
        // hundreds of digits): the parser names its text.
        std::string what = e.what();
        const size_t q = what.find('\'');
        std::string number = q == std::string::npos ? std::string() : what.substr(q + 1);
        if (!number.empty() && number.back() == '\'') number.pop_back();
        if (number.size() > 40) number = number.substr(0, 37) + "...";
        c.fail(structure.path(), "number out of range (" + number +
                                     "): no field of a tuning takes a number beyond the range of a double");
    } catch (const json::exception &e) {
        c.fail(structure.path(), std::string("cannot be read: ") + e.what());
    }
    c.onlyKeys(j, "", {"calibration", "tuning"});
    if (j.contains("calibration")) {
        const json &cal = j["calibration"];
        c.onlyKeys(cal, "calibration", {"left", "right"});
        if (cal.contains("left")) readMic(c, cal["left"], 0, t.mic[0]);
        if (cal.contains("right")) readMic(c, cal["right"], 1, t.mic[1]);
    }
    if (j.contains("tuning")) {
        const json &w = j["tuning"];
        c.onlyKeys(w, "tuning", {"right_polarity", "low_volume_gain_db", "low_volume_step", "ns_level"});
        if (w.contains("right_polarity"))
            t.rightPolarity = static_cast<int>(c.oneOf(w["right_polarity"], "tuning.right_polarity", {-1, 1}));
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
    for (int m = 0; m < 2; ++m) warnWrappingRows(c, m, t.mic[m].fir, t.warnings);
    return t;
}

Tuning readTuningFile(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) throw ToolError("tuning file '" + path + "' does not exist");
        throw ToolError("tuning file '" + path + "' cannot be read: " + std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) throw ToolError("tuning file '" + path + "' is a directory");
    if (S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) > kMaxTuningBytes)
        throw ToolError(tuningWhere(path) + ": " + tooLarge(static_cast<size_t>(st.st_size)));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError("tuning file '" + path + "' cannot be read: " + std::strerror(errno));
    // At most one byte beyond the limit is read, so a device or a pipe that
    // never ends (/dev/zero) is refused as soon as it passes the limit.
    std::string text(kMaxTuningBytes + 1, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    if (in.bad()) throw ToolError("tuning file '" + path + "' cannot be read: " + std::strerror(errno));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxTuningBytes) throw ToolError(tuningWhere(path) + ": " + tooLarge(0));
    return parseTuning(text, path);
}

namespace {

// Writes JSON with two-space indentation, keys in the order given, and an
// array of numbers on one line (a coefficient row stays one line).
void writeJson(std::string &out, const nlohmann::ordered_json &v, int indent) {
    // indent is the depth of the line holding the opening bracket, which the caller has already
    // padded; members go two spaces deeper and the closing bracket returns to indent.
    const std::string pad(static_cast<size_t>(indent + 2), ' ');
    if (v.is_object()) {
        if (v.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        size_t i = 0;
        for (auto it = v.begin(); it != v.end(); ++it, ++i) {
            // The key goes through dump() to be quoted and escaped like any JSON string.
            out += pad + nlohmann::ordered_json(it.key()).dump() + ": ";
            writeJson(out, it.value(), indent + 2);
            out += i + 1 < v.size() ? ",\n" : "\n";
        }
        // An empty array also takes this one-line branch, since all_of is true for no elements,
        // and comes out as "[]".
        out += std::string(static_cast<size_t>(indent), ' ') + "}";
    } else if (v.is_array() && std::all_of(v.begin(), v.end(), [](const auto &e) { return e.is_primitive(); })) {
        out += "[";
        for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + v[i].dump();
        out += "]";
    } else if (v.is_array()) {
        out += "[\n";
        for (size_t i = 0; i < v.size(); ++i) {
            out += pad;
            writeJson(out, v[i], indent + 2);
            out += i + 1 < v.size() ? ",\n" : "\n";
        }
        out += std::string(static_cast<size_t>(indent), ' ') + "]";
    } else {
        out += v.dump();
    }
}

}  // namespace

std::string tuningText(const Tuning &t) {
    using ojson = nlohmann::ordered_json;
    const std::vector<int> rates = supportedRates();
    // An object holding the comments of the object at `field`, to which the
    // fields are added after them.
    const auto object = [&t](const std::string &field) {
        ojson o = ojson::object();
        const auto c = t.comments.find(field);
        if (c != t.comments.end())
            for (const auto &kv : c->second) o[kv.first] = ojson::parse(kv.second);
        return o;
    };
    ojson cal = object("calibration");
    for (int m = 0; m < 2; ++m) {
        const MicTuning &mic = t.mic[m];
        ojson rows = ojson::object();
        for (int rate : rates) {
            const auto row = mic.fir.rows.find(rate);
            if (row != mic.fir.rows.end()) rows[std::to_string(rate)] = row->second;
        }
        const std::string field = std::string("calibration.") + kMicName[m];
        ojson biquads = ojson::array();
        for (int u = 0; u < 3; ++u) {
            const BiquadTuning &bq = mic.biquads[u];
            ojson sets = ojson::object();
            for (int rate : rates) {
                const auto set = bq.sets.find(rate);
                if (set != bq.sets.end()) sets[std::to_string(rate)] = set->second;
            }
            ojson section = object(field + ".biquads[" + std::to_string(u) + "]");
            section["on"] = bq.on;
            section["sets"] = sets;
            biquads.push_back(section);
        }
        ojson fir = object(field + ".fir");
        fir["on"] = mic.fir.on;
        fir["taps"] = mic.fir.taps;
        fir["rows"] = rows;
        ojson micObject = object(field);
        micObject["fir"] = fir;
        micObject["biquads"] = biquads;
        cal[kMicName[m]] = micObject;
    }
    ojson words = object("tuning");
    words["right_polarity"] = t.rightPolarity;
    words["low_volume_gain_db"] = t.lowVolumeGainDb;
    words["ns_level"] = t.nsLevel;
    ojson doc = object("");
    doc["calibration"] = cal;
    doc["tuning"] = words;
    std::string out;
    writeJson(out, doc, 0);
    return out + "\n";
}

SetupArgs buildSetupArgs(const Tuning &t, int rateHz) {
    const std::string where = tuningWhere(t.source);
    SetupArgs a;
    for (int m = 0; m < 2; ++m) {
        const FirTuning &fir = t.mic[m].fir;
        a.firOn[m] = fir.on ? 1 : 0;
        a.firTaps[m] = static_cast<int16_t>(fir.taps);
        a.firTable[m].assign(static_cast<size_t>(7 * fir.taps), 0);
        // The chain skips calibration at 8000 Hz, so a filter needs no row
        // there: without one it is off at that rate (the calibration stage
        // run on its own then passes the audio, as the chain does).
        const bool skipped = rateCode(rateHz) == TAVROREC_CHAIN_CODE_8000;
        if (skipped && fir.on && fir.rows.count(rateHz) == 0) a.firOn[m] = 0;
        else if (fir.on && fir.rows.count(rateHz) == 0)
            throw ToolError(where + ": calibration." + kMicName[m] + ".fir.rows: no row for " + std::to_string(rateHz) +
                            " Hz (the FIR is on)");
        for (const auto &row : fir.rows)
            std::copy(row.second.begin(), row.second.end(),
                      a.firTable[m].begin() + rateCode(row.first) * fir.taps);
        for (int u = 0; u < 3; ++u) {
            const BiquadTuning &bq = t.mic[m].biquads[u];
            a.iirOn[u][m] = bq.on ? 1 : 0;
            if (skipped && bq.on && bq.sets.count(rateHz) == 0) a.iirOn[u][m] = 0;
            else if (bq.on && bq.sets.count(rateHz) == 0)
                throw ToolError(where + ": calibration." + kMicName[m] + ".biquads[" + std::to_string(u) +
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
