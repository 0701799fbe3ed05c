// Bad input: one clear line on standard error, a non-zero exit status, no
// partial output file, the input untouched, and an existing output left as
// it was.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tool_harness.h"

namespace {

using namespace tooltest;

// One row of kBadCases. The test fills a fresh scratch folder with prepare, records it with
// snapshot, runs the tool with args, then compares exit status, error lines and folder. In args,
// message and more, an '@' stands for the scratch folder's path and is filled in by substitute
// just before use, so a row can be written without knowing the folder.
struct BadCase {
    const char *what;
    std::vector<std::string> args;  // IN, OUT, TUNING stand for files of the scratch folder
    // In the table, 2 goes with a command, option or option value that is turned down, such as
    // --ns-level 7, and 1 with a fault in the files or paths, such as a missing input or a tuning
    // field out of range.
    int status;
    const char *message;            // part of the (first) error line
    // The size of this list also fixes how many lines are expected: 1 + more.size(). Entry k is
    // looked up in line k + 1, so the order must be the order in which the tool reports the
    // faults. Rows with a single fault leave it out.
    std::vector<std::string> more = {};  // parts of further error lines, one each
};

// The files every case may use: a good stereo WAV, a text file, a WAV at an
// unsupported rate, a three-channel WAV, and tuning files with faults.
void prepare(const ScratchDir &d) {
    // Several rows depend on this being 48 kHz stereo. For example, norow.json holds only a 16000
    // row, and the expected message is "no row for 48000 Hz"; at another rate here those rows
    // would expect the wrong text.
    writeAudio(d.file("good.wav"), 48000, 2, testSignal(48000, 2, 0.3, 1u));
    writeAudio(d.file("rate11025.wav"), 11025, 1, testSignal(11025, 1, 0.3, 1u));
    // The count is in samples, not frames: 3 * 4800 samples make 4800 three-channel frames, or 0.1
    // s at 48 kHz.
    writeAudio(d.file("three.wav"), 48000, 3, std::vector<int16_t>(3 * 4800, 100));
    // The name ends in .wav although the content is text, so the fault lies in the content and not
    // in the extension. The same file also serves as an ordinary file where a report folder is
    // asked for.
    FILE *f = std::fopen(d.file("notes.wav").c_str(), "w");
    std::fputs("these are notes, not audio\n", f);
    std::fclose(f);
    // The texts are kept as raw strings because some faults would not survive a JSON writer:
    // broken.json has a key without a value, and twice.json gives ns_level twice in one object.
    // Each text is meant to carry a single fault, since the rows expect one error line. In
    // rowlen.json, for instance, taps is 3 but the row holds 2 coefficients.
    const struct {
        const char *name, *text;
    } tunings[] = {
        {"broken.json", "{ \"calibration\": { \"left\": } }"},
        {"unknown.json", "{ \"calibration\": { \"left\": { \"fri\": {} } } }"},
        {"taps.json", "{ \"calibration\": { \"right\": { \"fir\": { \"on\": true, \"taps\": 600 } } } }"},
        {"norow.json",
         "{ \"calibration\": { \"right\": { \"fir\": { \"on\": true, \"taps\": 2, \"rows\": { \"16000\": [16384, 0] } } } } }"},
        {"rowlen.json",
         "{ \"calibration\": { \"left\": { \"fir\": { \"on\": true, \"taps\": 3, \"rows\": { \"48000\": [1, 2] } } } } }"},
        {"rate.json", "{ \"calibration\": { \"left\": { \"biquads\": [ { \"on\": true, \"sets\": { \"96000\": [1,2,3,4,5] } } ] } } }"},
        {"level.json", "{ \"tuning\": { \"ns_level\": 9 } }"},
        {"both.json", "{ \"tuning\": { \"low_volume_step\": 2, \"low_volume_gain_db\": 0 } }"},
        {"coef.json", "{ \"calibration\": { \"left\": { \"biquads\": [ { \"on\": true, \"sets\": { \"48000\": [1,2,3,4,\"x\"] } } ] } } }"},
        {"twice.json", "{ \"tuning\": { \"ns_level\": 1, \"ns_level\": 2 } }"},
        {"unstable.json",
         "{ \"calibration\": { \"right\": { \"biquads\": [ { \"on\": true, \"sets\": { \"48000\": "
         "[1073741824, 0, 0, 0, -1073741824] } } ] } } }"},
    };
    for (const auto &t : tunings) {
        FILE *g = std::fopen(d.file(t.name).c_str(), "w");
        std::fputs(t.text, g);
        std::fclose(g);
    }
    // Used on both sides: as an input that is a directory and as an output that is one.
    mkdir(d.file("folder").c_str(), 0755);
    // The input under other names: a hard link and a symbolic link.
    link(d.file("good.wav").c_str(), d.file("hard.wav").c_str());
    // A relative link target is resolved from the folder that holds the link, not from the working
    // directory. That is why this one names good.wav directly, while the link inside s has to go
    // up with "../good.wav".
    symlink("good.wav", d.file("soft.wav").c_str());
    // Inputs of one name in other folders, and a folder whose good.wav is a
    // link to the input.
    for (const char *dir : {"x", "y", "s"}) mkdir(d.file(dir).c_str(), 0755);
    // These are separate files that share only their name with good.wav. With --out-dir, outputs
    // named after the inputs then meet in one place, which is what the rows about clashes between
    // several inputs need.
    writeAudio(d.file("x/good.wav"), 48000, 2, testSignal(48000, 2, 0.2, 2u));
    writeAudio(d.file("y/good.wav"), 48000, 2, testSignal(48000, 2, 0.2, 3u));
    // Its output name differs from that of good.wav in the extension only, so it takes no part in
    // the clash over @z/good.wav. The report folder drops the extension, so there it does clash:
    // @r/good is claimed by three inputs. The format joins libsndfile's container flag with its
    // sample format flag.
    writeAudio(d.file("good.flac"), 48000, 2, testSignal(48000, 2, 0.2, 4u), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    symlink("../good.wav", d.file("s/good.wav").c_str());
    // Makes x/hard.wav the same file as good.wav and hard.wav. With inputs @x/good.wav and
    // @hard.wav and --out-dir @x, the first output is its own input by name and the second is its
    // own input by link, which gives the two error lines that row expects.
    link(d.file("good.wav").c_str(), d.file("x/hard.wav").c_str());
    // A tuning file where a report would go, and a link to a tuning file.
    mkdir(d.file("rep").c_str(), 0755);
    // An empty object is valid JSON with no fields, so a row that passes one of these as its
    // tuning file is refused for the path clash and not for the content.
    for (const char *name : {"rep/summary.json", "empty.json"}) {
        FILE *g = std::fopen(d.file(name).c_str(), "w");
        std::fputs("{}\n", g);
        std::fclose(g);
    }
    // The .wav name gives the link an accepted output extension, while writing through it would
    // reach empty.json, the tuning file of that row.
    symlink("empty.json", d.file("tlink.wav").c_str());
}

// Every file below the folder with its content (a link: its target), so that
// a case can show that nothing was written or changed anywhere.
void snapshot(const std::string &root, const std::string &rel, std::vector<std::string> &out) {
    // rel is empty for the root and grows by one folder per level, as in "x" and then
    // "x/good.wav". Entries hold the path relative to root. Two snapshots are compared as vectors,
    // so the order in which listDir returns names matters too.
    for (const std::string &name : listDir(root + "/" + rel)) {
        const std::string r = rel.empty() ? name : rel + "/" + name;
        const std::string p = root + "/" + r;
        struct stat st {};
        // lstat describes the link itself. With stat, soft.wav would be recorded as the content of
        // good.wav, and a run that replaced the link with a regular file of the same content would
        // go unnoticed.
        lstat(p.c_str(), &st);
        if (S_ISLNK(st.st_mode)) {
            char b[4096];
            // readlink adds no terminating zero and returns -1 on failure, so the string is built
            // from the returned length, and a failed call gives an empty target.
            const ssize_t n = readlink(p.c_str(), b, sizeof b);
            out.push_back(r + " -> " + std::string(b, n > 0 ? static_cast<size_t>(n) : 0));
        } else if (S_ISDIR(st.st_mode)) {
            // The folder gets an entry of its own before its content is listed, so that an empty
            // folder left behind by a run, for example for a report, shows up as a difference.
            out.push_back(r + "/");
            snapshot(root, r, out);
        } else {
            // Size and hash stand in for the bytes, which keeps a failure message readable.
            // std::hash need only give equal results within one run of a program, which is enough
            // here because both snapshots are taken by the same test process.
            const std::string content = readFile(p);
            out.push_back(r + ": " + std::to_string(content.size()) + " bytes, hash " +
                          std::to_string(std::hash<std::string>()(content)));
        }
    }
}

std::vector<std::string> snapshot(const ScratchDir &d) {
    std::vector<std::string> v;
    snapshot(d.path(), "", v);
    return v;
}

// A name that prepare does not create, such as @missing.wav, @none.json or @nofolder, is part of
// its row's fault, so adding such a file to prepare would change what the row tests. Numeric rows
// sit just outside the range where they can: --block 0 and 16384 against 1 to 16383, --ns-level 5
// against 0 to 4. Messages are matched as substrings, so a row can pin just the part that matters.
const BadCase kBadCases[] = {
    {"missing input", {"process", "@missing.wav", "@out.wav"}, 1, "input file '@missing.wav' does not exist"},
    {"folder as input", {"process", "@folder", "@out.wav"}, 1, "is a directory, not an audio file"},
    {"not audio", {"process", "@notes.wav", "@out.wav"}, 1, "not in an audio format libsndfile can read"},
    {"unsupported rate", {"process", "@rate11025.wav", "@out.wav"}, 1,
     "sampling rate of 11025 Hz; supported rates: 48000, 44100, 32000, 24000, 22050, 16000, 8000 Hz"},
    {"three channels", {"process", "@three.wav", "@out.wav"}, 1, "has 3 channels; supported: 1 (mono) or 2 (stereo)"},
    {"unknown option", {"process", "@good.wav", "@out.wav", "--loudness", "3"}, 2, "--loudness"},
    {"ns level out of range", {"process", "@good.wav", "@out.wav", "--ns-level", "5"}, 2, "--ns-level"},
    {"block of zero", {"process", "@good.wav", "@out.wav", "--block", "0"}, 2, "--block"},
    {"block too long", {"process", "@good.wav", "@out.wav", "--block", "16384"}, 2, "--block"},
    {"not a number", {"process", "@good.wav", "@out.wav", "--ns-level", "two"}, 2,
     "--ns-level: must be an integer from 0 to 4 (got 'two')"},
    {"number out of range", {"process", "@good.wav", "@out.wav", "--ns-level", "7"}, 2,
     "--ns-level: must be from 0 to 4 (got 7)"},
    {"unknown chain", {"process", "@good.wav", "@out.wav", "--chain", "podcast"}, 2, "podcast"},
    {"bad switch", {"process", "@good.wav", "@out.wav", "--wind", "maybe"}, 2, "maybe"},
    {"low-volume gain out of range", {"process", "@good.wav", "@out.wav", "--low-volume-db", "4"}, 2, "--low-volume-db"},
    {"missing output argument", {"process", "@good.wav"}, 2, "process takes IN and OUT"},
    {"unknown stage", {"stage", "reverb", "@good.wav", "@out.wav"}, 2, "reverb"},
    {"no subcommand", {}, 2, "A subcommand is required"},
    {"missing tuning file", {"process", "@good.wav", "@out.wav", "--tuning", "@none.json"}, 1, "does not exist"},
    {"tuning not JSON", {"process", "@good.wav", "@out.wav", "--tuning", "@broken.json"}, 1, "not valid JSON"},
    {"tuning unknown field", {"process", "@good.wav", "@out.wav", "--tuning", "@unknown.json"}, 1,
     "calibration.left.fri: unknown field"},
    {"tuning taps", {"process", "@good.wav", "@out.wav", "--tuning", "@taps.json"}, 1,
     "calibration.right.fir.taps: must be an integer from 1 to 512 (got 600)"},
    {"tuning row missing for the rate", {"process", "@good.wav", "@out.wav", "--tuning", "@norow.json"}, 1,
     "calibration.right.fir.rows: no row for 48000 Hz"},
    {"tuning row length", {"stage", "calibration", "@good.wav", "@out.wav", "--tuning", "@rowlen.json"}, 1,
     "calibration.left.fir.rows.48000: must hold taps = 3 coefficients (got 2)"},
    {"tuning rate key", {"process", "@good.wav", "@out.wav", "--tuning", "@rate.json"}, 1,
     "calibration.left.biquads[0].sets.96000: is not a supported sampling rate"},
    {"tuning level", {"process", "@good.wav", "@out.wav", "--tuning", "@level.json"}, 1,
     "tuning.ns_level: must be an integer from 0 to 4 (got 9)"},
    {"tuning gain given twice", {"process", "@good.wav", "@out.wav", "--tuning", "@both.json"}, 1,
     "tuning.low_volume_step: give either low_volume_step or low_volume_gain_db, not both"},
    {"tuning coefficient type", {"process", "@good.wav", "@out.wav", "--tuning", "@coef.json"}, 1,
     "calibration.left.biquads[0].sets.48000[4]: must be an integer"},
    {"tuning duplicate key", {"process", "@good.wav", "@out.wav", "--tuning", "@twice.json"}, 1,
     "tuning.ns_level: duplicate key"},
    {"tuning unstable biquad", {"stage", "calibration", "@good.wav", "@out.wav", "--tuning", "@unstable.json"}, 1,
     "calibration.right.biquads[0].sets.48000: unstable biquad (right microphone, section 1, rate code 0): pole "
     "radius 1.000000"},
    {"output folder missing", {"process", "@good.wav", "@nofolder/out.wav"}, 1, "cannot write output"},
    {"output is a folder", {"process", "@good.wav", "@folder"}, 1, "is a directory, not a file"},
    {"output is the input", {"process", "@good.wav", "@good.wav"}, 1,
     "output '@good.wav' is the input file itself; the input is left untouched"},
    {"output is a hard link to the input", {"process", "@good.wav", "@hard.wav"}, 1, "is the input file itself"},
    {"output is a symbolic link to the input", {"process", "@good.wav", "@soft.wav", "--ns-level", "2"}, 1,
     "is the input file itself"},
    {"stage output is the input", {"stage", "mbc", "@soft.wav", "@good.wav"}, 1, "is the input file itself"},
    {"unknown output extension", {"process", "@good.wav", "@out.mp3"}, 1,
     "output '@out.mp3': cannot write '.mp3' files; the output format follows the extension: .wav, .flac, .aiff, "
     ".aif, .ogg"},
    {"output without extension", {"process", "@good.wav", "@out"}, 1, "has no extension"},
    {"misspelt command", {"procss", "@good.wav", "@out.wav"}, 2,
     "unknown command 'procss'; the commands are process, stage, demo, calibrate, evaluate (did you mean "
     "'process'?)"},
    {"misspelt calibrate", {"calibrat", "@good.wav"}, 2,
     "unknown command 'calibrat'; the commands are process, stage, demo, calibrate, evaluate (did you mean "
     "'calibrate'?)"},
    {"misspelt evaluate", {"evalute", "@good.wav"}, 2,
     "unknown command 'evalute'; the commands are process, stage, demo, calibrate, evaluate (did you mean "
     "'evaluate'?)"},
    {"misspelt stage", {"stage", "recrod", "@good.wav", "@out.wav"}, 2,
     "unknown stage 'recrod'; the stages are calibration, wind, record, record-interview, mbc, low-volume "
     "(did you mean 'record'?) (see tavrorec stage --help)"},
    {"error points to the command's help", {"process", "@good.wav", "@out.wav", "--loudness", "3"}, 2,
     "(see tavrorec process --help)"},
    {"block is not a number", {"stage", "mbc", "@good.wav", "@out.wav", "--block", "1e3"}, 2,
     "--block: must be an integer from 1 to 16383 (got '1e3')"},
    // Option typos name the nearest option of the command (new options are
    // found in the parser, so the table needs no list of them).
    {"misspelt option", {"process", "@good.wav", "@out.wav", "--ns-levl", "2"}, 2,
     "tavrorec: error: unknown option '--ns-levl' (did you mean '--ns-level'?) (see tavrorec process --help)"},
    {"misspelt stage option", {"stage", "mbc", "@good.wav", "@out.wav", "--ns-levl", "2"}, 2,
     "tavrorec: error: unknown option '--ns-levl' (did you mean '--ns-level'?) (see tavrorec stage --help)"},
    {"misspelt top-level option", {"--verison"}, 2,
     "tavrorec: error: unknown option '--verison' (did you mean '--version'?) (see tavrorec --help)"},
    {"misspelt option after name=value", {"process", "@good.wav", "@out.wav", "--ns-level=2", "--raw-latncy"}, 2,
     "unknown option '--raw-latncy' (did you mean '--raw-latency'?)"},
    {"misspelt option after a negative value",
     {"process", "@good.wav", "@out.wav", "--chain", "low-volume", "--low-volume-db", "-5", "--blok", "3"}, 2,
     "unknown option '--blok' (did you mean '--block'?)"},
    {"unknown short option", {"demo", "-x"}, 2, "tavrorec: error: unknown option '-x' (see tavrorec demo --help)"},
    {"extra arguments in order", {"stage", "mbc", "@good.wav", "@out.wav", "extra", "more"}, 2,
     "tavrorec: error: unexpected arguments 'extra' 'more' (see tavrorec stage --help)"},
    {"standard input among several", {"process", "-", "@good.wav", "--out-dir", "@many"}, 1,
     "standard input (-) cannot be one of several inputs"},
    // No output may be a file the run reads, nor two outputs one place: the
    // whole run is refused before anything runs, one line per clash.
    {"many: an output is another input", {"process", "@good.wav", "@x/good.wav", "--out-dir", "@x"}, 1,
     "output '@x/good.wav' would be written for '@good.wav' and '@x/good.wav', and is the input '@x/good.wav'; "
     "the input is left untouched (choose another --out-dir)"},
    {"many in parallel: an output is another input",
     {"process", "@good.wav", "@x/good.wav", "--out-dir", "@x", "--jobs", "2"}, 1,
     "output '@x/good.wav' would be written for '@good.wav' and '@x/good.wav', and is the input '@x/good.wav'"},
    {"many: the later input's output is the earlier input", {"process", "@y/good.wav", "@x/good.wav", "--out-dir", "@x"},
     1, "output '@x/good.wav' would be written for '@y/good.wav' and '@x/good.wav', and is the input '@x/good.wav'"},
    {"many: an output is the input through a link", {"process", "@good.wav", "--out-dir", "@s"}, 1,
     "output '@s/good.wav' of '@good.wav' is the input file itself; the input is left untouched"},
    {"many: an output is a hard link to another input", {"process", "@x/good.wav", "@hard.wav", "--out-dir", "@x"}, 1,
     "output '@x/good.wav' of '@x/good.wav' is the input file itself", {"output '@x/hard.wav' of '@hard.wav'"}},
    {"many: two outputs and a report folder of one name",
     {"process", "@good.wav", "@y/good.wav", "@good.flac", "--out-dir", "@z", "--report", "@r"}, 1,
     "output '@z/good.wav' would be written for '@good.wav' and '@y/good.wav'; nothing was written (inputs of one "
     "name need separate runs)",
     {"report folder '@r/good' would be written for '@good.wav', '@y/good.wav' and '@good.flac'"}},
    {"many: one input given twice", {"process", "@good.wav", "@good.wav", "--out-dir", "@z"}, 1,
     "output '@z/good.wav' would be written twice for '@good.wav' (an input given twice); nothing was written "
     "(give each input once)"},
    {"many: the output is the tuning file", {"process", "@good.wav", "--out-dir", "@x", "--tuning", "@x/good.wav"}, 1,
     "output '@x/good.wav' of '@good.wav' is the tuning file '@x/good.wav'; the tuning file is left untouched"},
    {"output is a link to the tuning file", {"process", "@good.wav", "@tlink.wav", "--tuning", "@empty.json"}, 1,
     "output '@tlink.wav' is the tuning file '@empty.json' (the same file); the tuning file is left untouched"},
    {"a report file is the tuning file",
     {"process", "@good.wav", "@out.wav", "--tuning", "@rep/summary.json", "--report", "@rep"}, 1,
     "report file '@rep/summary.json' is the tuning file '@rep/summary.json'; the tuning file is left untouched "
     "(choose another report folder)"},
    {"stage: a report file is the tuning file",
     {"stage", "calibration", "@good.wav", "@out.wav", "--tuning", "@rep/summary.json", "--report", "@rep"}, 1,
     "report file '@rep/summary.json' is the tuning file '@rep/summary.json'"},
    // A report folder that cannot be one is refused before processing.
    {"report folder is a file", {"process", "@good.wav", "@out.wav", "--report", "@notes.wav"}, 1,
     "report folder '@notes.wav': '@notes.wav' exists and is not a directory"},
    {"report folder below a file", {"stage", "mbc", "@good.wav", "@out.wav", "--report", "@notes.wav/r"}, 1,
     "report folder '@notes.wav/r': '@notes.wav' exists and is not a directory"},
    {"many: report folder is a file", {"process", "@good.wav", "--out-dir", "@z", "--report", "@notes.wav"}, 1,
     "report folder '@notes.wav/good': '@notes.wav' exists and is not a directory"},
};

// Turns "@out.wav" into the scratch folder's path followed by "/out.wav", and does so for every
// '@', since one message can name several files. The search starts again from the beginning after
// each replacement, which relies on the folder's path containing no '@' itself.
std::string substitute(const std::string &s, const ScratchDir &d) {
    std::string r = s;
    for (size_t p; (p = r.find('@')) != std::string::npos;) r.replace(p, 1, d.path() + "/");
    return r;
}

TEST(ToolErrors, EachBadInputGetsOneClearLineAndLeavesNoFile) {
    for (const BadCase &c : kBadCases) {
        SCOPED_TRACE(c.what);
        ScratchDir d;
        prepare(d);
        const std::vector<std::string> before = d.entries();
        // Must come after prepare and before runTool. Unlike the list of entries above, it also
        // covers subfolders and file contents, so it catches a change to x/good.wav or
        // rep/summary.json.
        const std::vector<std::string> tree = snapshot(d);
        const std::string input = readFile(d.file("good.wav"));
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(substitute(a, d));
        const RunResult r = runTool(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_FALSE(r.err.empty());
        std::vector<std::string> lines;
        // Splits the error text at newlines. "a\nb\n" gives "a" and "b": q stops at 1 and then 3,
        // and p = 4 ends the loop without adding an empty line. A last line without a newline is
        // still kept, which is why the final newline is checked separately below.
        for (size_t p = 0, q; p < r.err.size(); p = q + 1) {
            q = r.err.find('\n', p);
            if (q == std::string::npos) q = r.err.size();
            lines.push_back(r.err.substr(p, q - p));
        }
        EXPECT_TRUE(!r.err.empty() && r.err.back() == '\n') << r.err;
        EXPECT_EQ(lines.size(), 1 + c.more.size()) << "not one line per fault: " << r.err;
        // The EXPECT on the number of lines does not stop the test, so the list is padded to make
        // lines[0] and lines[k + 1] valid when too little was printed. The padding is empty and
        // fails the checks that follow. Taking the maximum keeps surplus lines, so their prefix is
        // checked as well.
        lines.resize(std::max(lines.size(), 1 + c.more.size()));
        EXPECT_NE(lines[0].find(substitute(c.message, d)), std::string::npos) << r.err;
        for (size_t k = 0; k < c.more.size(); ++k)
            EXPECT_NE(lines[k + 1].find(substitute(c.more[k], d)), std::string::npos) << r.err;
        // rfind with position 0 can match only at the start of the line, so the prefix must open
        // each line and not merely occur in it.
        for (const std::string &l : lines) EXPECT_EQ(l.rfind("tavrorec: error: ", 0), 0u) << r.err;
        EXPECT_EQ(d.entries(), before);  // no output, no temporary file
        EXPECT_EQ(snapshot(d), tree);    // nothing written or changed anywhere
        EXPECT_EQ(readFile(d.file("good.wav")), input);
    }
}

// An existing output is left untouched when the run fails.
TEST(ToolErrors, AnExistingOutputSurvivesAFailedRun) {
    ScratchDir d;
    prepare(d);
    const std::vector<int16_t> old(2 * 1000, 1234);
    // Differs from what a successful run would write in rate, length and content: 1000 stereo
    // frames at 8 kHz holding one constant value. The single comparison at the end covers the
    // three failed runs, two with a faulty tuning file and one with an unsupported input rate.
    writeAudio(d.file("out.wav"), 8000, 2, old);
    const std::string before = readFile(d.file("out.wav"));
    for (const char *bad : {"@taps.json", "@broken.json"}) {
        const RunResult r = runTool({"process", d.file("good.wav"), d.file("out.wav"), "--tuning", substitute(bad, d)});
        EXPECT_EQ(r.status, 1);
    }
    const RunResult r = runTool({"process", d.file("rate11025.wav"), d.file("out.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(d.file("out.wav")), before);
}

// Runs that fail once processing has begun (a file-size limit, as a full
// disk; a report figure that cannot be drawn): one error line, and nothing
// written anywhere: no output, no report, no temporary file, an existing
// output as it was.
TEST(ToolErrors, AFailedRunWritesNothing) {
    // The limits lie well below the output's size: 100 blocks are 51,200 bytes and 300 are
    // 153,600, while 3 s of 16-bit stereo at 48 kHz takes 576,000. The FLAC row uses a lower limit
    // because its output is compressed. /bin/false in place of the Python interpreter exits with
    // 1, the status quoted in the last message.
    const struct {
        const char *what;
        const char *limit;               // ulimit -f in 512-byte blocks, or ""
        const char *env;                 // an assignment, or ""
        std::vector<std::string> args;   // @ stands for the scratch folder
        const char *message;
    } cases[] = {
        {"file-size limit", "100", "", {"process", "@long.wav", "@out.wav"},
         "cannot write output '@out.wav': System error : File too large"},
        {"file-size limit, FLAC", "50", "", {"process", "@long.wav", "@out.flac"}, "cannot write output '@out.flac'"},
        {"file-size limit, stage", "100", "", {"stage", "mbc", "@long.wav", "@out.wav"}, "File too large"},
        {"file-size limit with a report", "300", "", {"process", "@long.wav", "@new.wav", "--report", "@rep/a"},
         "cannot write output '@new.wav'"},
        {"report figure fails", "", "TAVROREC_PYTHON=/bin/false",
         {"process", "@long.wav", "@new.wav", "--report", "@rep/a"},
         "the report figure could not be drawn (plotting script exit status 1); nothing was written"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir d;
        writeAudio(d.file("long.wav"), 48000, 2, testSignal(48000, 2, 3.0, 7u));
        writeAudio(d.file("out.wav"), 8000, 2, std::vector<int16_t>(2 * 1000, 1234));
        mkdir(d.file("rep").c_str(), 0755);
        const std::vector<std::string> tree = snapshot(d);
        // A folder beside the scratch folder: for /tmp/abc this is /tmp/abc/../abc.run, that is
        // /tmp/abc.run. The captured output and status go there, because files written into the
        // scratch folder itself would show up in the second snapshot.
        const std::string run = d.path() + "/../" + d.path().substr(d.path().find_last_of('/') + 1) + ".run";
        mkdir(run.c_str(), 0755);
        // The parentheses start a subshell, so the ulimit ends with it and does not apply to the
        // echo that follows. That echo also makes the whole command succeed whatever the tool
        // returned, so system() gives 0 and the tool's own status is read from status.txt.
        std::string cmd = std::string("cd '") + run + "' && (" +
                          (*c.limit ? "ulimit -f " + std::string(c.limit) + "; " : "") + c.env + " '" + toolPath() + "'";
        for (const std::string &a : c.args) cmd += " '" + substitute(a, d) + "'";
        cmd += ") > out.txt 2> err.txt; echo $? > status.txt";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        const std::string err = readFile(run + "/err.txt"), status = readFile(run + "/status.txt");
        // Runs before the checks, so the folder is removed when they fail too. The files go first
        // because rmdir removes only an empty folder.
        for (const char *f : {"/out.txt", "/err.txt", "/status.txt"}) unlink((run + f).c_str());
        rmdir(run.c_str());
        // A status of exactly 1 shows that the tool reported the failed write itself. Had the
        // signal for exceeding the file-size limit ended the process, the shell would have given a
        // status above 128.
        EXPECT_EQ(status, "1\n") << err;
        EXPECT_EQ(err.rfind("tavrorec: error: ", 0), 0u) << err;
        // The first newline must also be the last character, which means exactly one line. An
        // empty text would satisfy this, as npos equals 0 - 1 in size_t, but the prefix check
        // before it fails in that case.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "not one line: " << err;
        EXPECT_NE(err.find(substitute(c.message, d)), std::string::npos) << err;
        EXPECT_EQ(snapshot(d), tree);
    }
}

// Standard input or output redirected to a file is that file: a run whose
// output would replace its input that way is refused as well.
TEST(ToolErrors, RedirectedStreamsAreCheckedToo) {
    // Output is redirected with >> because the shell would empty in.wav on > before the tool even
    // started. In the last row out.wav is a link to in.wav, which is standard input and the tuning
    // file at once, so the message stops before saying which of them the output is.
    const struct {
        const char *args;     // after the tool, in the scratch folder
        const char *message;
    } cases[] = {
        {"process - in.wav < in.wav", "output 'in.wav' is the input file itself"},
        {"process in.wav - >> in.wav", "standard output is the input file itself"},
        {"stage mbc - - < in.wav >> in.wav", "standard output is the input file itself"},
        {"process - out.wav --tuning in.wav < in.wav", "output 'out.wav' is"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        ScratchDir d;
        writeAudio(d.file("in.wav"), 48000, 2, testSignal(48000, 2, 0.3, 1u));
        symlink("in.wav", d.file("out.wav").c_str());
        const std::vector<std::string> tree = snapshot(d);
        // Kept beside the scratch folder and not in it, so that the error text does not appear in
        // the snapshot taken after the run.
        const std::string err = d.path() + ".err";
        const int rc = std::system(("cd '" + d.path() + "' && '" + toolPath() + "' " + c.args + " 2> '" + err + "'").c_str());
        const std::string text = readFile(err);
        unlink(err.c_str());
        // system() returns a wait status, not the exit code: an exit with 1 commonly arrives as
        // 256. Nothing follows the tool in this command, so the shell passes the tool's own status
        // on.
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << text;
        EXPECT_EQ(text.rfind("tavrorec: error: " + std::string(c.message), 0), 0u) << text;
        EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
        EXPECT_EQ(snapshot(d), tree);
    }
}

// A file that cannot be read (permissions do not hold for root).
TEST(ToolErrors, UnreadableInput) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root: file permissions do not stop reading";
    ScratchDir d;
    prepare(d);
    // Comes after prepare, which has to write the file and link to it first. Deleting a file needs
    // write permission on its folder, not on the file, so mode 0 does not stop the scratch folder
    // from being emptied.
    chmod(d.file("good.wav").c_str(), 0);
    const RunResult r = runTool({"process", d.file("good.wav"), d.file("out.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(d.file("out.wav")));
}

// An interrupted run removes its temporary file.
TEST(ToolErrors, InterruptedRunLeavesNoTemporaryFile) {
    ScratchDir d;
    // Long enough (60 s) to be interrupted while it runs.
    writeAudio(d.file("long.wav"), 48000, 2, std::vector<int16_t>(2 * 48000 * 60, 300));
    // Waits until a name containing "tmp" appears, at most 1000 * 0.01 s = 10 s, so that the
    // signal arrives while there is a temporary file to remove. A non-interactive shell starts
    // background commands with SIGINT ignored, so the run is interrupted only if the tool sets up
    // its own handling of the signal.
    const std::string cmd = "'" + toolPath() + "' process '" + d.file("long.wav") + "' '" + d.file("out.wav") +
                            "' --ns-level 4 >/dev/null 2>&1 & pid=$!; "
                            "i=0; while ! ls -a '" + d.path() + "' | grep -q tmp && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; "
                            "kill -INT $pid; wait $pid; echo $? > '" + d.file("status") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string status = readFile(d.file("status"));
    // A zero status would mean that the run finished before or despite the signal, and the check
    // of the folder would then say nothing about cleaning up.
    EXPECT_NE(status, "0\n");
    EXPECT_EQ(d.entries(), (std::vector<std::string>{"long.wav", "status"}));
}

// A batch run stopped by a signal: the signal reaches every running file's
// process, each removes its temporary output, the run's own temporary folder
// goes, and no output appears afterwards. The inputs are pipes that deliver
// half a recording and then wait, so that the files are still running when
// the signal comes; their ends are closed after it (a file still running
// would then finish and write its output).
TEST(ToolErrors, StoppedBatchRunLeavesNothing) {
    for (const char *sig : {"TERM", "INT", "HUP"}) {
        SCOPED_TRACE(sig);
        ScratchDir d;
        writeAudio(d.file("whole.wav"), 48000, 2, testSignal(48000, 2, 4.0, 9u));
        // Passed to the tool as TMPDIR, so that the run's own temporary folder is made here, where
        // a leftover can be listed without mixing with those of other programs.
        mkdir(d.file("tmp").c_str(), 0755);
        const std::string q = "'" + d.path() + "'";
        // After cat, each writer becomes sleep through exec, which keeps the pipe open and keeps
        // the process id, so killing $w1 and $w2 really closes the ends. The signal goes out once
        // out holds two temporary names, and the tool is waited for before the writers are killed,
        // so it cannot have ended because its input did. The 0.5 s pause gives a surviving file
        // process time to write its output and be noticed.
        const std::string cmd =
            "cd " + q + " && mkfifo a.wav b.wav && head -c 400000 whole.wav > half || exit 1; "
            "(cat half; exec sleep 30) > a.wav & w1=$!; (cat half; exec sleep 30) > b.wav & w2=$!; "
            "TMPDIR=" + q + "/tmp '" + toolPath() +
            "' process a.wav b.wav --out-dir out --jobs 2 > log.txt 2>&1 & pid=$!; "
            "i=0; while [ $(ls -a out 2>/dev/null | grep -c tmp) -lt 2 ] && [ $i -lt 1000 ]; do sleep 0.01; "
            "i=$((i+1)); done; ls -a out > during.txt; kill -" + std::string(sig) + " $pid; wait $pid; echo $? > status.txt; "
            "kill $w1 $w2; sleep 0.5; ls -a out > after.txt; ls tmp > tmp.txt";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        // Follows the shell's convention of 128 plus the signal number: 143 for TERM, 130 for INT
        // and 129 for HUP.
        const int expected = 128 + (std::string(sig) == "TERM" ? 15 : (std::string(sig) == "INT" ? 2 : 1));
        EXPECT_EQ(readFile(d.file("status.txt")), std::to_string(expected) + "\n") << readFile(d.file("log.txt"));
        // Taken just before the signal. Without it, a run that had not yet started both files
        // would pass the checks for leftovers with nothing to clean up.
        const std::string during = readFile(d.file("during.txt"));
        EXPECT_NE(during.find(".a.wav.tmp-"), std::string::npos) << during;  // both were running
        EXPECT_NE(during.find(".b.wav.tmp-"), std::string::npos) << during;
        EXPECT_EQ(readFile(d.file("after.txt")), ".\n..\n");  // no output, no temporary
        EXPECT_EQ(readFile(d.file("tmp.txt")), "");           // no tavrorec-batch-XXXXXX
    }
}

}  // namespace
