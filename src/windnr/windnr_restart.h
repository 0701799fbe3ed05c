// Restart of a wind noise reduction object, for the chain: not exported.
#ifndef TAVROREC_WINDNR_RESTART_H
#define TAVROREC_WINDNR_RESTART_H

namespace tavro {
namespace windnr {

// Sets the object behind a handle from Velmira_WindNR_Init up again in
// place, 48 kHz and buffered mode, with no allocation; a handle whose cell
// holds no object is left alone.
void restartInPlace(void *handle);

}  // namespace windnr
}  // namespace tavro

#endif
