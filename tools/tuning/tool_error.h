// Errors of the command-line tool: one line for the user and an exit status.
#ifndef TAVROREC_TOOL_ERROR_H
#define TAVROREC_TOOL_ERROR_H

#include <stdexcept>
#include <string>

namespace tavrorec_tool {

// Exit statuses of the tool.
enum ExitStatus : int {
    kExitOk = 0,
    kExitFailure = 1,  // bad input file, tuning file or output path; processing failed
    kExitUsage = 2,    // unknown option, missing argument, out-of-range value
};

// Thrown for every condition the user must fix; main() prints what() as one
// line on standard error and exits with status().
class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string &message, int status = kExitFailure)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

}  // namespace tavrorec_tool

#endif
