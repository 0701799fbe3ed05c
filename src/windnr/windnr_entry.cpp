// The C entry points of wind noise reduction. The handle is a cell holding
// the object's interface pointer.
#include <new>

#include "tavrorec_windnr.h"
#include "windnr/windnr_restart.h"

namespace {

struct HandleCell {
    Velmira_WindNR_Interface* object;
};

}  // namespace

extern "C" void* Velmira_WindNR_Init(int samplingRate, int bufFlag) {
    HandleCell* cell = new (std::nothrow) HandleCell;
    if (cell == nullptr) return nullptr;
    cell->object = Velmira_WindNR_Factory::Create();
    if (cell->object == nullptr) {
        delete cell;
        return nullptr;
    }
    cell->object->Init(samplingRate, static_cast<Velmira_WindNR_Buf_Flag_T>(bufFlag));
    return cell;
}

extern "C" void Velmira_WindNR_Exe(void* handle, short (*out)[2], short (*in)[2],
                                   int numSamples) {
    if (handle == nullptr) return;
    Velmira_WindNR_Interface* object = static_cast<HandleCell*>(handle)->object;
    if (object != nullptr) object->Exe(out, in, numSamples);
}

extern "C" int Velmira_WindNR_Reset(void* handle) {
    if (handle == nullptr) return 0;
    HandleCell* cell = static_cast<HandleCell*>(handle);
    Velmira_WindNR_Factory::Destroy(cell->object);
    delete cell;
    return 0;
}

namespace tavro {
namespace windnr {

void restartInPlace(void* handle) {
    // The factory's one concrete class; set up again with the rate and mode
    // of its last set-up.
    auto* object = static_cast<Velmira_WindNR*>(static_cast<HandleCell*>(handle)->object);
    if (object == nullptr) return;
    object->Init(object->samplingRateHz, static_cast<Velmira_WindNR_Buf_Flag_T>(object->bufFlag));
}

}  // namespace windnr
}  // namespace tavro
