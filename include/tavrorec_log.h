/* Diagnostics of the library. The only ones are the record stage's lines
 * for an invalid sampling rate, at set-up ("invalid sampling rate(init)")
 * and at configuration ("invalid sampling rate(samplingrate config)(N)",
 * N the code configured before). Nothing is ever written to standard
 * output, which belongs to the host.
 *
 * By default each line goes to standard error, followed by a newline. A
 * host that keeps its own log (Android's logcat, for example) receives the
 * lines instead through TavroRecSetLogFunction: fn(context, line) is
 * called once per line, with the text without a newline, on the thread
 * whose call produced it, from inside that call. NULL gives standard error
 * back. Set it before the chain runs (it is one process-wide setting, read
 * without a lock); the function must not call back into the library. */
#ifndef TAVROREC_LOG_H
#define TAVROREC_LOG_H

#include "tavrorec_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*TavroRecLogFunction)(void *context, const char *line);

TAVROREC_EXPORT void TavroRecSetLogFunction(TavroRecLogFunction fn, void *context);

#ifdef __cplusplus
}
#endif

#endif
