/* Export marker of lib_TavroRec_D05001: every other name is hidden. */
#ifndef TAVROREC_EXPORT_H
#define TAVROREC_EXPORT_H

#if defined(_WIN32)
#define TAVROREC_EXPORT __declspec(dllexport)
#else
#define TAVROREC_EXPORT __attribute__((visibility("default")))
#endif

#endif
