// Tuning files: every malformed field is refused with the field path and
// what is expected; the written form reads back as the same tuning and the
// same text.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tool_error.h"
#include "tuning.h"

namespace {

using tavrorec_tool::parseTuning;
using tavrorec_tool::ToolError;
using tavrorec_tool::Tuning;
using tavrorec_tool::tuningText;

// A tuning whose only content is one biquad set for the left microphone's
// second section at 44100 Hz: b0, b1, b2, -a1, -a2 in Q30.
std::string readText(const std::string &path) {
    // A path that cannot be opened gives an empty string here, with no error of its own; the JSON
    // parse of that text is then what throws.
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// `set` is pasted in as raw JSON text, so a caller can pass something malformed, such as a row
// holding NaN. The empty object before it fills index 0 and pushes the set to index 1, which is
// why the expected messages say biquads[1] and "section 2" for the same place.
std::string leftBiquad(const std::string &set) {
    return "{ \"calibration\": { \"left\": { \"biquads\": [ {}, { \"on\": true, \"sets\": { \"44100\": " + set +
           " } } ] } } }";
}

// One refused tuning text. `text` is a std::string because some cases are put together at run time
// by leftBiquad; `what` labels the case in a failure trace.
struct BadCase {
    const char *what;
    std::string text;
    const char *message;  // the whole message after "tuning: "
};

// The biquad rows hold -a1 and -a2 with 2^30 = 1073741824 standing for 1.0. A fourth value of
// -1342177280 thus means a1 = 1.25, so z^2 + 1.25z = 0 has a pole at -1.25. 1610612736 and
// -536870912 give z^2 - 1.5z + 0.5 = (z - 1)(z - 0.5), with one pole on the circle. -1299227607
// gives a2 = 1.21, a radius of 1.1; that section has "on" false, so a switched-off section is held
// to stability as well.
const BadCase kBadCases[] = {
    {"duplicate top-level key", "{ \"tuning\": {}, \"tuning\": {} }",
     "tuning: duplicate key (given more than once in the same object)"},
    {"duplicate key deep inside", "{ \"calibration\": { \"right\": { \"fir\": { \"on\": true, \"taps\": 1, \"on\": false } } } }",
     "calibration.right.fir.on: duplicate key (given more than once in the same object)"},
    {"duplicate key in a biquad section",
     "{ \"calibration\": { \"left\": { \"biquads\": [ {}, {}, { \"sets\": {}, \"sets\": {} } ] } } }",
     "calibration.left.biquads[2].sets: duplicate key (given more than once in the same object)"},
    {"duplicate rate of a FIR",
     "{ \"calibration\": { \"left\": { \"fir\": { \"taps\": 1, \"rows\": { \"8000\": [1], \"8000\": [2] } } } } }",
     "calibration.left.fir.rows.8000: duplicate key (given more than once in the same object)"},
    {"pole pair on the unit circle (a2 = 1)", leftBiquad("[1073741824, 0, 0, 0, -1073741824]"),
     "calibration.left.biquads[1].sets.44100: unstable biquad (left microphone, section 2, rate code 1): pole "
     "radius 1.000000, the poles must lie strictly inside the unit circle"},
    {"real pole at z = 1 (integrator)", leftBiquad("[1073741824, 0, 0, 1073741824, 0]"),
     "calibration.left.biquads[1].sets.44100: unstable biquad (left microphone, section 2, rate code 1): pole "
     "radius 1.000000, the poles must lie strictly inside the unit circle"},
    {"real pole at z = -1.25", leftBiquad("[1073741824, 0, 0, -1342177280, 0]"),
     "calibration.left.biquads[1].sets.44100: unstable biquad (left microphone, section 2, rate code 1): pole "
     "radius 1.250000, the poles must lie strictly inside the unit circle"},
    {"real poles 1 and 0.5 (on the edge of the triangle)", leftBiquad("[1073741824, 0, 0, 1610612736, -536870912]"),
     "calibration.left.biquads[1].sets.44100: unstable biquad (left microphone, section 2, rate code 1): pole "
     "radius 1.000000, the poles must lie strictly inside the unit circle"},
    {"complex poles of radius 1.1 on the right microphone at 8 kHz",
     "{ \"calibration\": { \"right\": { \"biquads\": [ {}, {}, { \"on\": false, \"sets\": { \"8000\": "
     "[1073741824, 0, 0, 0, -1299227607] } } ] } } }",
     "calibration.right.biquads[2].sets.8000: unstable biquad (right microphone, section 3, rate code 6): pole "
     "radius 1.100000, the poles must lie strictly inside the unit circle"},
    {"boolean as polarity", "{ \"tuning\": { \"right_polarity\": true } }",
     "tuning.right_polarity: must be -1 or 1 (got the boolean true)"},
    {"zero polarity", "{ \"tuning\": { \"right_polarity\": 0 } }", "tuning.right_polarity: must be -1 or 1 (got 0)"},
    {"polarity as text", "{ \"tuning\": { \"right_polarity\": \"-1\" } }",
     "tuning.right_polarity: must be -1 or 1 (got \"-1\")"},
    {"huge unsigned polarity", "{ \"tuning\": { \"right_polarity\": 18446744073709551615 } }",
     "tuning.right_polarity: must be -1 or 1 (got 18446744073709551615)"},
    {"boolean as level", "{ \"tuning\": { \"ns_level\": false } }",
     "tuning.ns_level: must be an integer from 0 to 4 (got the boolean false)"},
    {"huge unsigned level", "{ \"tuning\": { \"ns_level\": 18446744073709551615 } }",
     "tuning.ns_level: must be an integer from 0 to 4 (got 18446744073709551615)"},
    {"boolean as FIR length", "{ \"calibration\": { \"left\": { \"fir\": { \"taps\": true } } } }",
     "calibration.left.fir.taps: must be an integer from 1 to 512 (got the boolean true)"},
    {"number as switch", "{ \"calibration\": { \"left\": { \"fir\": { \"on\": 1 } } } }",
     "calibration.left.fir.on: must be true or false (got 1)"},
    {"fraction as coefficient", leftBiquad("[1073741824, 0, 0, 0, 0.5]"),
     "calibration.left.biquads[1].sets.44100[4]: must be an integer from -2147483648 to 2147483647 (got 0.5)"},
    {"a rate in another spelling beside its own",
     "{ \"calibration\": { \"left\": { \"fir\": { \"taps\": 1, \"rows\": { \"8000\": [1], \"08000\": [2] } } } } }",
     "calibration.left.fir.rows.08000: is not a supported sampling rate (use one of 48000, 44100, 32000, 24000, "
     "22050, 16000, 8000 Hz)"},
    {"a rate with a sign", "{ \"calibration\": { \"left\": { \"biquads\": [ { \"sets\": { \"+48000\": [1, 0, 0, 0, 0] } } ] } } }",
     "calibration.left.biquads[0].sets.+48000: is not a supported sampling rate (use one of 48000, 44100, 32000, "
     "24000, 22050, 16000, 8000 Hz)"},
    {"a rate after a space", "{ \"calibration\": { \"right\": { \"fir\": { \"taps\": 1, \"rows\": { \" 16000\": [1] } } } } }",
     "calibration.right.fir.rows. 16000: is not a supported sampling rate (use one of 48000, 44100, 32000, 24000, "
     "22050, 16000, 8000 Hz)"},
    {"not an object", "[1, 2]", "top level: must be an object"},
    {"unknown field", "{ \"tunning\": {} }", "tunning: unknown field (expected one of: calibration, tuning)"},
};

// The values of the wrong type are picked so that a silent conversion would make them valid: true
// becomes 1, a legal polarity and FIR length, and false becomes 0, a legal level.
// 18446744073709551615 is 2^64 - 1, which turns into -1 when cast to a signed integer and would
// then pass as a polarity. The type and range must therefore be checked before any narrowing.
TEST(TuningFile, EachMalformedFieldIsNamedWithWhatIsExpected) {
    for (const BadCase &c : kBadCases) {
        SCOPED_TRACE(c.what);
        try {
            // With an empty file name the message starts with "tuning: " in place of "tuning file
            // '...': ", which is the prefix the comparison below adds.
            parseTuning(c.text, "");
            // Reached when parseTuning returns instead of throwing. The failure is not fatal, so
            // the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const ToolError &e) {
            // The whole text is compared, so rewording a message in the parser means changing the
            // table too.
            EXPECT_EQ(std::string(e.what()), std::string("tuning: ") + c.message);
            EXPECT_EQ(e.status(), 1);
        }
    }
}

// Text the parser itself refuses, and text built to exhaust memory, time or
// the stack: each is refused at once with the field path where the damage
// is and why (the number's own text, the nesting limit, the size limit).
TEST(TuningFile, DamagedTextIsRefusedWithThePathAndTheReason) {
    // A 1 followed by these 400 zeros is 10^400, far above the largest double of about 1.8 *
    // 10^308. It is written without an exponent so that a plain integer literal takes the overflow
    // path too.
    const std::string zeros400(400, '0');
    // The brackets are left unclosed on purpose. The expected reason is the nesting limit and not
    // an unexpected end of input, so the depth has to be checked while the text is being read, not
    // after a complete parse.
    const std::string deepUnderAKey = "{ \"tuning\": { \"ns_level\": " + std::string(20000, '[');
    // Paths in the nesting cases follow from the limit of 32: two objects leave room for 30
    // arrays, so the refused bracket sits at thirty [0] steps below tuning.ns_level, while one
    // object leaves 31 and bare brackets 32. Comment keys get no exemption from the limit. The NUL
    // case passes its length of 15, since a plain C string would end at the NUL, which is column
    // 13. The 5000-letter key is cut to 117 letters plus "...", 120 characters in all.
    const struct {
        const char *what;
        std::string text, message;
    } cases[] = {
        {"number above the range of a double", "{ \"tuning\": { \"ns_level\": 1e400 } }",
         "tuning.ns_level: number out of range (1e400): no field of a tuning takes a number beyond the range of a "
         "double"},
        {"number below the range of a double", "{ \"tuning\": { \"ns_level\": -1e400 } }",
         "tuning.ns_level: number out of range (-1e400): no field of a tuning takes a number beyond the range of a "
         "double"},
        {"integer of 401 digits", "{ \"tuning\": { \"ns_level\": 1" + zeros400 + " } }",
         "tuning.ns_level: number out of range (1000000000000000000000000000000000000...): no field of a tuning "
         "takes a number beyond the range of a double"},
        {"overflow inside a coefficient row",
         "{ \"calibration\": { \"left\": { \"fir\": { \"taps\": 3, \"rows\": { \"48000\": [1, 2, 3e999] } } } } }",
         "calibration.left.fir.rows.48000[2]: number out of range (3e999): no field of a tuning takes a number "
         "beyond the range of a double"},
        {"Infinity as Python writes it", "{ \"tuning\": { \"ns_level\": Infinity } }",
         "tuning.ns_level: number out of range (Infinity): every field of a tuning takes a finite number"},
        {"-Infinity", "{ \"tuning\": { \"right_polarity\": -Infinity } }",
         "tuning.right_polarity: number out of range (-Infinity): every field of a tuning takes a finite number"},
        {"NaN in a biquad set", leftBiquad("[NaN, 0, 0, 0, 0]"),
         "calibration.left.biquads[1].sets.44100[0]: number out of range (NaN): every field of a tuning takes a "
         "finite number"},
        {"a value missing", "{ \"tuning\": { \"ns_level\": } }",
         "tuning.ns_level: not valid JSON: parse error at line 1, column 27: syntax error while parsing value - "
         "unexpected '}'; expected '[', '{', or a literal"},
        {"cut short", "{ \"calibration\": { \"left\": ",
         "calibration.left: not valid JSON: parse error at line 1, column 28: syntax error while parsing value - "
         "unexpected end of input; expected '[', '{', or a literal"},
        {"empty", "",
         "top level: not valid JSON: parse error at line 1, column 1: syntax error while parsing value - unexpected "
         "end of input; expected '[', '{', or a literal"},
        {"a NUL byte (the end of the text for the parser)", std::string("{ \"tuning\": \0 }", 15),
         "tuning: not valid JSON: parse error at line 1, column 13: syntax error while parsing value - unexpected "
         "end of input; expected '[', '{', or a literal"},
        {"ill-formed UTF-8 in a key", "{ \"\xff\": 1 }",
         "top level: not valid JSON: parse error at line 1, column 4: syntax error while parsing object key - "
         "invalid string: ill-formed UTF-8 byte; last read: '\"\xff'; expected string literal"},
        {"100,000 nested brackets", std::string(100000, '['),
         "[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]: nested "
         "deeper than 32 levels of objects and arrays (a tuning nests 7); is this the right file?"},
        {"20,000-deep array under one key", deepUnderAKey,
         "tuning.ns_level[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]: "
         "nested deeper than 32 levels of objects and arrays (a tuning nests 7); is this the right file?"},
        {"deep nesting inside a comment", "{ \"_notes\": " + std::string(32, '[') + std::string(32, ']') + " }",
         "_notes[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]: nested "
         "deeper than 32 levels of objects and arrays (a tuning nests 7); is this the right file?"},
        {"a path as long as the file", "{ \"" + std::string(5000, 'k') + "\": 1 }",
         std::string(117, 'k') + "...: unknown field (expected one of: calibration, tuning)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // The name serves as a label for the message here; the text to parse is handed over
            // directly.
            parseTuning(c.text, "t.json");
            ADD_FAILURE() << "accepted";
        } catch (const ToolError &e) {
            EXPECT_EQ(std::string(e.what()), std::string("tuning file 't.json': ") + c.message);
            EXPECT_EQ(e.status(), 1);
        }
    }
}

// The limits are where they are said to be: 32 levels and 4 MiB pass, one
// more level or one more byte does not.
TEST(TuningFile, NestingAndSizeLimitsAreExact) {
    // One object plus 31 arrays makes exactly 32 levels. With 32 arrays the same shape is the
    // refused "_notes" case of the test above.
    const std::string deepest = "{ \"_notes\": " + std::string(31, '[') + std::string(31, ']') + " }";
    EXPECT_NO_THROW(parseTuning(deepest, ""));
    const std::string body = "{ \"tuning\": { \"ns_level\": 3 } }";
    // JSON allows white space after the value, so padding with blanks changes the size and nothing
    // else. The subtraction is unsigned and relies on `body` being shorter than the limit.
    std::string largest = body + std::string(tavrorec_tool::kMaxTuningBytes - body.size(), ' ');
    // Reading the level back shows that the text at the limit was really parsed, not merely let
    // through.
    EXPECT_EQ(parseTuning(largest, "").nsLevel, 3);
    // One blank more makes 4 * 1024 * 1024 + 1 = 4194305 bytes, the count the message has to give.
    largest += ' ';
    try {
        parseTuning(largest, "big.json");
        ADD_FAILURE() << "accepted";
    } catch (const ToolError &e) {
        EXPECT_EQ(std::string(e.what()),
                  "tuning file 'big.json': is larger than 4 MiB (4194305 bytes), far above any tuning (a few tens of "
                  "kilobytes); is this the right file?");
    }
}

// A file above the limit is refused by its size before it is read, and a
// device that never ends after reading one byte beyond the limit.
TEST(TuningFile, FilesAboveTheLimitAreNotReadToTheEnd) {
    // TempDir() already ends in a path separator, so the file name can be appended as it is.
    const std::string big = ::testing::TempDir() + "tavrorec-big-tuning.json";
    {
        std::FILE *f = std::fopen(big.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Seeking past the end of a new file and writing one byte there sets the length without
        // writing the gap: offset 4194304 plus that byte gives 4194305.
        ASSERT_EQ(std::fseek(f, static_cast<long>(tavrorec_tool::kMaxTuningBytes), SEEK_SET), 0);
        ASSERT_EQ(std::fputc('}', f), '}');  // a sparse file of 4 MiB + 1 byte
        // The last byte may still be in the stream's buffer until the file is closed, so this has
        // to come before readTuningFile looks at the size.
        std::fclose(f);
    }
    // The two messages differ on purpose: a regular file has a size to report, while /dev/zero has
    // none, so its message leaves the byte count out.
    const struct {
        std::string path, message;
    } cases[] = {
        {big, "tuning file '" + big +
                  "': is larger than 4 MiB (4194305 bytes), far above any tuning (a few tens of kilobytes); is this "
                  "the right file?"},
        {"/dev/zero",
         "tuning file '/dev/zero': is larger than 4 MiB, far above any tuning (a few tens of kilobytes); is this the "
         "right file?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        try {
            // If the device were read to its end, this call would not return, so a broken limit
            // shows up as a hanging test rather than a failed comparison.
            tavrorec_tool::readTuningFile(c.path);
            ADD_FAILURE() << "accepted";
        } catch (const ToolError &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // The checks in the loop are not fatal, so a wrong message still leads here and the temporary
    // file is removed.
    std::remove(big.c_str());
}

// The file name leads the message of a file's tuning.
TEST(TuningFile, MessagesNameTheFile) {
    try {
        // Both values are valid levels, so the repetition is the one thing wrong with this text.
        parseTuning("{ \"tuning\": { \"ns_level\": 1, \"ns_level\": 2 } }", "phone.json");
        ADD_FAILURE() << "accepted";
    } catch (const ToolError &e) {
        EXPECT_EQ(std::string(e.what()),
                  "tuning file 'phone.json': tuning.ns_level: duplicate key (given more than once in the same object)");
    }
}

// Sets whose poles are just inside the unit circle, repeated comment keys
// and the same key in different objects are accepted.
TEST(TuningFile, StableSetsAndRepeatedCommentsAreAccepted) {
    // These are the nearest neighbours of refused rows in kBadCases: -1073741823 is one unit away
    // from the pole pair on the circle, and 1610612735 one unit below the row with poles 1 and
    // 0.5. For the latter the real-pole condition |a1| < 1 + a2 reads 1.5 - 2^-30 < 1.5. A check
    // made with a tolerance, or in single precision, could refuse them.
    const char *const good[] = {
        // complex pair of radius just below 1: a2 = 1 - 2^-30
        "[1073741824, 0, 0, 0, -1073741823]",
        // real poles just below 1 and at 0.5: -a1 = 1.5 - 2^-30, -a2 = -0.5
        "[1073741824, 0, 0, 1610612735, -536870912]",
        // a pass-through section and the example's low shelf
        "[1073741824, 0, 0, 0, 0]",
        "[1070310781, -2104275550, 1034571676, 2104150364, -1031265819]",
    };
    for (const char *set : good) {
        SCOPED_TRACE(set);
        EXPECT_NO_THROW(parseTuning(leftBiquad(set), ""));
    }
    // "_c" occurs twice in one object, which is allowed for comment keys, while "fir" and "on"
    // occur once per microphone and so are no duplicates.
    const Tuning t = parseTuning(
        "{ \"_c\": 1, \"_c\": 2, \"calibration\": { \"left\": { \"fir\": { \"on\": false } }, \"right\": { \"fir\": "
        "{ \"on\": true, \"taps\": 1, \"rows\": { \"48000\": [16384] } } } } }",
        "");
    // Index 0 is the left microphone and index 1 the right.
    EXPECT_FALSE(t.mic[0].fir.on);
    EXPECT_TRUE(t.mic[1].fir.on);
}

// Compares field by field with checks that do not stop at the first difference, so one run lists
// all the mismatches. A field added to Tuning has to be added here as well, or the round-trip
// tests will not notice its loss. The list of warnings is not part of the comparison.
void expectSameTuning(const Tuning &a, const Tuning &b) {
    for (int m = 0; m < 2; ++m) {
        EXPECT_EQ(a.mic[m].fir.on, b.mic[m].fir.on);
        EXPECT_EQ(a.mic[m].fir.taps, b.mic[m].fir.taps);
        // Whole maps are compared, so a rate that is missing or extra on one side counts as a
        // difference, as does a changed coefficient.
        EXPECT_EQ(a.mic[m].fir.rows, b.mic[m].fir.rows);
        for (int u = 0; u < 3; ++u) {
            EXPECT_EQ(a.mic[m].biquads[u].on, b.mic[m].biquads[u].on);
            EXPECT_EQ(a.mic[m].biquads[u].sets, b.mic[m].biquads[u].sets);
        }
    }
    EXPECT_EQ(a.rightPolarity, b.rightPolarity);
    EXPECT_EQ(a.lowVolumeGainDb, b.lowVolumeGainDb);
    EXPECT_EQ(a.nsLevel, b.nsLevel);
    EXPECT_EQ(a.comments, b.comments);
}

// Every comment key of `file` (a key starting with '_', in any object) is in
// `written` at the same place with the same value.
void expectCommentsKept(const nlohmann::json &file, const nlohmann::json &written, const std::string &path) {
    if (file.is_array()) {
        // Elements are matched by index, and stopping at the shorter array keeps written[i] within
        // bounds.
        for (size_t i = 0; i < file.size() && i < written.size(); ++i)
            expectCommentsKept(file[i], written[i], path + "[" + std::to_string(i) + "]");
        return;
    }
    // Numbers, strings, booleans and null have no keys, so the recursion ends here.
    if (!file.is_object()) return;
    for (auto it = file.begin(); it != file.end(); ++it) {
        SCOPED_TRACE(path + "." + it.key());
        // This must be fatal: looking up an absent key in a const JSON object is undefined. It
        // applies to ordinary keys too, so the fields of `file` need to be present in `written`
        // under the same names. The assertion leaves this call alone; the calling level goes on
        // with its next key.
        ASSERT_TRUE(written.is_object() && written.contains(it.key()));
        // A comment's value is compared as a whole and not searched further, so keys inside it
        // need no underscore. Values of ordinary fields are not compared, as the writer may put
        // them differently.
        if (it.key()[0] == '_') EXPECT_EQ(written[it.key()], it.value());
        else expectCommentsKept(it.value(), written[it.key()], path + "." + it.key());
    }
}

// The written form of the example file, and of a tuning with every field
// away from its default, reads back as the same tuning and writes the same
// text again.
TEST(TuningFile, WrittenTextReadsBackAsTheSameTuning) {
    const Tuning example = tavrorec_tool::readTuningFile(TAVROREC_SOURCE_DIR "/tools/examples/tuning-example.json");
    // Built in memory rather than parsed, so the values must be ones that parseTuning accepts when
    // the written text is read back.
    Tuning full;
    full.rightPolarity = -1;
    full.lowVolumeGainDb = 3;
    full.nsLevel = 4;
    for (int m = 0; m < 2; ++m) {
        // The switch differs between the microphones, so a writer that mixed them up would be
        // caught.
        full.mic[m].fir.on = m == 1;
        full.mic[m].fir.taps = 2;
        // The ends of the 16-bit range, to catch a lost sign or a narrowed value. Both rows have
        // two entries, matching `taps`.
        full.mic[m].fir.rows[8000] = {static_cast<int16_t>(-32768), 32767};
        // The second tap is the microphone's index, which makes the rows of the two sides differ;
        // the search for [16384, 1] below therefore finds the right one.
        full.mic[m].fir.rows[48000] = {16384, static_cast<int16_t>(m)};
        for (int u = 0; u < 3; ++u) {
            // Gives on, off, on for the left microphone and off, on, off for the right.
            full.mic[m].biquads[u].on = (u + m) % 2 == 0;
            // The 32-bit extremes go into b0 and b1, which do not affect stability. The feedback
            // values stay tiny: with -a1 = 0 and -a2 = -u, the pole radius is at most sqrt(2 /
            // 2^30), about 0.00004, so the set passes the stability check on the way back.
            full.mic[m].biquads[u].sets[22050] = {INT32_MIN, INT32_MAX, u, 0, -u};
        }
    }
    // The cast gives both pointers the same type, which the braced list needs because `example` is
    // const and `full` is not.
    for (const Tuning *t : {&example, static_cast<const Tuning *>(&full)}) {
        const std::string text = tuningText(*t);
        const Tuning back = parseTuning(text, "");
        expectSameTuning(*t, back);
        // Comparing the text as well covers what expectSameTuning cannot see, such as layout and
        // the order of keys.
        EXPECT_EQ(tuningText(back), text);
    }
    // The example's comments are written back where they were.
    const nlohmann::json exampleFile =
        nlohmann::json::parse(readText(TAVROREC_SOURCE_DIR "/tools/examples/tuning-example.json"));
    expectCommentsKept(exampleFile, nlohmann::json::parse(tuningText(example)), "");
    // One coefficient row per line, rates in rate-code order.
    const std::string text = tuningText(full);
    // The comma and line break after the row show that another rate follows on its own line, as
    // 48000 comes before 8000.
    EXPECT_NE(text.find("\"48000\": [16384, 1],\n"), std::string::npos) << text;
    // Numeric or text order would not both give this result: by number 8000 would come first. The
    // quotation marks are part of the search, since a bare 8000 would also be found inside 48000.
    EXPECT_LT(text.find("\"48000\""), text.find("\"8000\""));
    // The low-volume step of a file comes back as the gain in dB.
    const Tuning step = parseTuning("{ \"tuning\": { \"low_volume_step\": -10 } }", "");
    EXPECT_NE(tuningText(step).find("\"low_volume_gain_db\": -15"), std::string::npos);
}

// Comments of every object that can hold them come back first in their
// object, in key order; any JSON value may be a comment; the same key in
// different objects stays apart.
TEST(TuningFile, CommentsAreWrittenBackInTheirObjects) {
    // "_b" is given before "_a", and "_c" after "ns_level" in the last object, so text that merely
    // kept the order of the input would fail the checks below.
    const Tuning t = parseTuning(
        "{ \"_b\": \"top\", \"_a\": { \"nested\": [1, {\"x\": null}] }, \"calibration\": { \"_c\": 1, "
        "\"left\": { \"_c\": \"mic\", \"fir\": { \"_c\": \"fir\", \"taps\": 1 }, \"biquads\": [ {}, { \"_c\": "
        "[true, 2.5] } ] } }, \"tuning\": { \"ns_level\": 1, \"_c\": \"words\" } }",
        "");
    const std::string text = tuningText(t);
    // ordered_json keeps keys in the order of the text. Plain json sorts them, which would hide
    // where the writer put the comments.
    const nlohmann::ordered_json back = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(back.begin().key(), "_a");
    EXPECT_EQ(std::next(back.begin()).key(), "_b");
    EXPECT_EQ(back["_a"], nlohmann::ordered_json::parse("{ \"nested\": [1, {\"x\": null}] }"));
    EXPECT_EQ(back["calibration"].begin().key(), "_c");
    EXPECT_EQ(back["calibration"]["_c"], 1);
    EXPECT_EQ(back["calibration"]["left"].begin().key(), "_c");
    EXPECT_EQ(back["calibration"]["left"]["_c"], "mic");
    EXPECT_EQ(back["calibration"]["left"]["fir"]["_c"], "fir");
    EXPECT_EQ(back["calibration"]["left"]["biquads"][1]["_c"], nlohmann::ordered_json::parse("[true, 2.5]"));
    // The neighbouring section and the right microphone had no comment and must not gain one,
    // which shows that comments are stored by their full place and not by key alone.
    EXPECT_FALSE(back["calibration"]["left"]["biquads"][0].contains("_c"));
    EXPECT_FALSE(back["calibration"]["right"].contains("_c"));
    EXPECT_EQ(back["tuning"].begin().key(), "_c");
    EXPECT_EQ(back["tuning"]["_c"], "words");
    // The rewritten text is stable from here on: a second pass yields the same comments and the
    // same characters, although the first pass changed the order of the input.
    const Tuning again = parseTuning(text, "");
    expectSameTuning(t, again);
    EXPECT_EQ(tuningText(again), text);
}

}  // namespace
