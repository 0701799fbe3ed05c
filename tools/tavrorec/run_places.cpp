/*
 * Records the paths a run reads and writes, then reports collisions between them as finished
 * message lines. input(), output() and reportFolder() collect places, and reportFolder() also
 * probes the folder's path on disk at once. clashes() turns each path into a file system identity,
 * groups the outputs that share one, and looks for inputs with the same identity; check() throws
 * the resulting lines as one PlaceClash. The answer describes the disk at the moment of the call,
 * so places have to be registered before check(), and check() has to come before anything is
 * opened for writing.
 */
#include "run_places.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <tuple>

#include "audio_file.h"

namespace tavrorec_tool {

// The base class is initialised before lines_, so the first line is copied out before the vector
// is moved from.
PlaceClash::PlaceClash(std::vector<std::string> lines)
    : ToolError(lines.empty() ? std::string() : lines.front()), lines_(std::move(lines)) {}

std::vector<std::string> reportFiles() { return {"summary.json", "trace.json", "report.png"}; }

namespace {

// Where a path is: the device and inode of the file it names (through its
// links), or, for one that does not exist yet, of its nearest existing
// folder with the rest of the path below it.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string rest;  // "" when the path exists
    bool valid = false;
    // `valid` takes no part in the order, so an invalid identity must be dropped before it is used
    // as a map key, as clashes() does.
    bool operator<(const Identity &o) const { return std::tie(dev, ino, rest) < std::tie(o.dev, o.ino, o.rest); }
};

Identity of(const struct stat &st) {
    Identity id;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.valid = true;
    return id;
}

// stat() follows links, so a file has one identity under all its hard and symbolic names. Any
// failure of stat(), not just a missing file, gives an invalid identity.
Identity existing(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? of(st) : Identity();
}

// Standard input or output redirected to a file is that file.
Identity stream(int fd) {
    // Only a regular file counts: a terminal or a pipe on the stream gives an invalid identity and
    // so cannot clash.
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? of(st) : Identity();
}

// Climbs from the full path to the nearest part that exists, moving each missing name to the front
// of `rest`. With only "out" present, "out/new/a.wav" becomes the identity of "out" with rest
// "new/a.wav", so two spellings of a file not yet created still compare equal.
Identity placeOf(const std::string &path) {
    if (path == kStdStream) return stream(STDOUT_FILENO);
    std::string p;
    try {
        p = resolveLinks(path);
    } catch (const ToolError &) {
        return Identity();  // a loop of links: the writer says so
    }
    std::string head = p, rest;
    for (;;) {
        // An empty head means a relative path is used up, which leaves the working folder.
        Identity id = existing(head.empty() ? "." : head);
        if (id.valid) {
            id.rest = rest;
            return id;
        }
        const size_t slash = head.find_last_of('/');
        const std::string last = slash == std::string::npos ? head : head.substr(slash + 1);
        // Empty and "." parts are dropped, so "out/rep/" and "out/./rep" give the same rest as
        // "out/rep".
        if (!last.empty() && last != ".") rest = last + (rest.empty() ? "" : "/" + rest);
        if (slash == std::string::npos) head.clear();
        else head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

std::string quoted(const std::string &s) { return "'" + s + "'"; }

// Three items read "a, b and c", two read "a and b".
std::string listOf(const std::vector<std::string> &items) {
    std::string s;
    for (size_t i = 0; i < items.size(); ++i)
        s += (i == 0 ? "" : (i + 1 == items.size() ? " and " : ", ")) + items[i];
    return s;
}
}  // namespace

void RunPlaces::input(const std::string &path, const std::string &what) {
    if (path.empty()) return;
    inputs_.push_back({path, what, "", "", false});
}

void RunPlaces::output(const std::string &path, const std::string &owner, const std::string &hint) {
    if (path.empty()) return;
    outputs_.push_back({path, "output", owner, hint, false});
}

void RunPlaces::reportFolder(const std::string &dir, const std::string &owner, const std::string &hint) {
    if (dir.empty()) return;
    outputs_.push_back({dir, "report folder", owner, hint, true});
    // The files are places of their own, so an output or input that is, say, the folder's
    // summary.json is caught too.
    for (const std::string &f : reportFiles()) outputs_.push_back({dir + "/" + f, "report file", owner, hint, false});
    // Each existing part of the path must be a folder, the deepest one
    // writable.
    std::string deepest = ".";
    for (size_t pos = 0; pos != std::string::npos;) {
        // Searching from pos + 1 skips a leading slash: "/a/b" is tried as "/a", then "/a/b".
        pos = dir.find('/', pos + 1);
        const std::string part = dir.substr(0, pos);
        if (part.empty()) continue;
        struct stat st {};
        if (stat(part.c_str(), &st) != 0) break;
        if (!S_ISDIR(st.st_mode)) {
            // Kept for clashes() instead of thrown here, so one refusal can list this along with
            // the other problems.
            folderFaults_.push_back("report folder '" + dir + "': '" + part + "' exists and is not a directory");
            return;
        }
        deepest = part;
    }
    // Creating an entry in a folder takes both write and search permission.
    if (access(deepest.c_str(), W_OK | X_OK) != 0)
        folderFaults_.push_back("report folder '" + dir + "' cannot be written: '" + deepest + "' is not writable");
}

std::vector<std::string> RunPlaces::clashes() const {
    std::vector<std::string> lines = folderFaults_;
    std::vector<Identity> inIds;
    // "-" means standard input here but standard output in placeOf(). Invalid identities stay in
    // the list so that inIds[k] keeps matching inputs_[k].
    for (const Place &in : inputs_) inIds.push_back(in.path == kStdStream ? stream(STDIN_FILENO) : existing(in.path));
    // Outputs grouped by place, in the order they were given.
    std::map<Identity, std::vector<size_t>> groups;
    std::vector<Identity> order;
    for (size_t i = 0; i < outputs_.size(); ++i) {
        const Identity id = placeOf(outputs_[i].path);
        if (!id.valid) continue;
        auto &g = groups[id];
        // The map sorts by device and inode, so `order` remembers the sequence in which the places
        // first appeared.
        if (g.empty()) order.push_back(id);
        g.push_back(i);
    }
    for (const Identity &id : order) {
        const std::vector<size_t> &g = groups[id];
        const Place &first = outputs_[g.front()];
        // The files of two report folders that are one are said once, by
        // the folders.
        bool onlyReportFiles = g.size() > 1;
        for (size_t i : g) onlyReportFiles = onlyReportFiles && outputs_[i].what == "report file";
        std::vector<const Place *> readers;
        // An output with a rest does not exist yet; its device and inode are those of a parent
        // folder and must not be matched against inputs.
        if (id.rest.empty())
            for (size_t k = 0; k < inputs_.size(); ++k)
                if (inIds[k].valid && inIds[k].dev == id.dev && inIds[k].ino == id.ino) readers.push_back(&inputs_[k]);
        if ((g.size() < 2 || onlyReportFiles) && readers.empty()) continue;

        auto named = [](const Place &pl) {
            if (pl.path != kStdStream) return pl.what + " " + quoted(pl.path);
            return std::string(pl.what == "output" ? "standard output" : "standard input");
        };
        std::string line = named(first);
        std::vector<std::string> clauses;
        bool namesClash = false;  // outputs of two inputs: an --out-dir elsewhere does not part them
        bool twice = false;       // one input given twice
        if (g.size() > 1 && !onlyReportFiles) {
            // For outputs of 'x/a.wav' and 'y/a.wav' that land on one file, owners holds both
            // names and the line says "would be written for 'x/a.wav' and 'y/a.wav'". A single
            // owner left after removing duplicates means the input was repeated. One output
            // without an owner switches to naming the other outputs instead.
            std::vector<std::string> owners, others;  // owners: each input once
            bool ofInputs = true;
            for (size_t i : g) {
                const Place &o = outputs_[i];
                ofInputs = ofInputs && !o.owner.empty();
                bool seen = false;
                for (const std::string &w : owners) seen = seen || w == quoted(o.owner);
                if (!seen) owners.push_back(quoted(o.owner));
                if (i != g.front()) others.push_back(named(o));
            }
            if (ofInputs && owners.size() == 1) {
                clauses.push_back("would be written twice for " + owners.front() + " (an input given twice)");
                twice = true;
            } else if (ofInputs) {
                clauses.push_back("would be written for " + listOf(owners));
                namesClash = true;
            } else {
                clauses.push_back("is also the " + listOf(others));
            }
        } else if (!first.owner.empty()) {
            line += " of " + quoted(first.owner);
        }
        if (!readers.empty()) {
            // True when the only reader is the input this output belongs to; an empty owner means
            // a run of one input. An output landing on a different run input is named in full
            // instead.
            const bool itself = g.size() == 1 && readers.size() == 1 && readers[0]->what == "input" &&
                                (first.owner.empty() || readers[0]->path == first.owner);
            if (itself) {
                clauses.push_back("is the input file itself");
            } else {
                std::vector<std::string> names;
                bool sameName = true;
                for (const Place *r : readers) {
                    names.push_back(r->path == kStdStream ? std::string("standard input") : "the " + named(*r));
                    sameName = sameName && r->path == first.path;
                }
                clauses.push_back("is " + listOf(names) + (sameName ? "" : " (the same file)"));
            }
        }
        // There is at least one clause: a group without readers gets this far only through the
        // branch for several outputs, which adds one.
        line += " " + clauses.front();
        for (size_t c = 1; c < clauses.size(); ++c) line += ", and " + clauses[c];
        // A clash with an input decides the ending even when outputs also collide, giving for
        // example "output 'a.wav' is the input file itself; the input is left untouched (...)"
        // with the first output's hint in the brackets.
        if (!readers.empty())
            line += "; " + (readers.size() == 1 ? "the " + readers[0]->what + " is" : std::string("the inputs are")) +
                    " left untouched (" + first.hint + ")";
        else
            line += "; nothing was written (" +
                    (namesClash ? std::string("inputs of one name need separate runs")
                                : (twice ? std::string("give each input once") : first.hint)) +
                    ")";
        lines.push_back(line);
    }
    return lines;
}

void RunPlaces::check() const {
    std::vector<std::string> lines = clashes();
    if (!lines.empty()) throw PlaceClash(std::move(lines));
}

}  // namespace tavrorec_tool
