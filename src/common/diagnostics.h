// The library's diagnostic lines: to the host's log function when it has
// set one, else to standard error (never standard output).
#ifndef TAVROREC_COMMON_DIAGNOSTICS_H
#define TAVROREC_COMMON_DIAGNOSTICS_H

namespace tavro {

// One line of text, without a newline.
void diagnostic(const char *line);

}  // namespace tavro

#endif
