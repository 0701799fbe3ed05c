// The files a run reads and the places it writes, checked together before
// anything runs, so that no command destroys its input: no output may be a
// file the run reads (the same device and inode, so also under another name
// through a hard or symbolic link), no two outputs may be one place, and
// every report folder must be a folder or one that can be made.
#ifndef TAVROREC_TOOL_RUN_PLACES_H
#define TAVROREC_TOOL_RUN_PLACES_H

#include <string>
#include <vector>

#include "tool_error.h"

namespace tavrorec_tool {

// A refused run: one line per clash (main prints each as an error line).
class PlaceClash : public ToolError {
public:
    explicit PlaceClash(std::vector<std::string> lines);
    const std::vector<std::string> &lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

class RunPlaces {
public:
    // A file the run reads: `what` names it in messages ("input", "tuning
    // file"). Files that do not exist are not places; standard input ("-")
    // is one when it is a file (redirected with <).
    void input(const std::string &path, const std::string &what);
    // A file the run writes, for `owner` (the input it belongs to, or "" in a
    // run of one input). `hint` ends a line about it ("choose another output
    // name"). Standard output ("-") is a place when it is a file.
    void output(const std::string &path, const std::string &owner, const std::string &hint);
    // A report folder and the files written into it.
    void reportFolder(const std::string &dir, const std::string &owner, const std::string &hint);

    // Every clash, one line each (empty when the run may go ahead).
    std::vector<std::string> clashes() const;
    // Throws PlaceClash when there is any.
    void check() const;

private:
    struct Place {
        std::string path, what, owner, hint;
        bool folder = false;
    };
    std::vector<Place> inputs_, outputs_;
    std::vector<std::string> folderFaults_;
};

// The files of a report folder (summary.json, trace.json, report.png).
std::vector<std::string> reportFiles();

}  // namespace tavrorec_tool

#endif
