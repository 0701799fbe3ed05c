// Read-only view of the chain's state for programs that link the library
// statically and report on a run (the command-line tool). Not part of the
// exported interface: nothing here is installed or exported, and nothing
// here may be written through.
#ifndef TAVROREC_CHAIN_INSPECT_H
#define TAVROREC_CHAIN_INSPECT_H

namespace tavro {
namespace chain {

// The handle of the chain's wind noise reduction object, as returned by
// Velmira_WindNR_Init: null before set-up and after close.
extern void *const &windNrHandle;

}  // namespace chain
}  // namespace tavro

#endif
