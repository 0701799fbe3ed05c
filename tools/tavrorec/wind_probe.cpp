#include "wind_probe.h"

// The chain keeps its wind noise reduction handle to itself; the tool links
// the library statically and reads it through the chain's inspection view.
#include "chain/chain_inspect.h"

namespace tavrorec_tool {

const Velmira_WindNR *chainWindObject() {
    const void *handle = tavro::chain::windNrHandle;
    if (handle == nullptr) return nullptr;
    // The handle is a cell holding the interface pointer of the one concrete
    // class the factory creates.
    const Velmira_WindNR_Interface *object = *static_cast<Velmira_WindNR_Interface *const *>(handle);
    return static_cast<const Velmira_WindNR *>(object);
}

WindSnapshot inspectWind(const Velmira_WindNR &w) {
    WindSnapshot s;
    s.signTestWind = w.wdHangoverFlag ? 1 : 0;
    // The balance test's result, as the detector combines its two flags:
    // flag B clear (right weak) takes precedence over flag A clear (left weak).
    s.balance = w.mbFlag[Velmira_WindNR::kRatioB] == 0 ? 1 : (w.mbFlag[Velmira_WindNR::kRatioA] == 0 ? 2 : 0);
    s.decision = s.balance + (s.signTestWind ? 0 : 3);
    s.transitionState = w.stState;
    s.level = w.stLevel;
    s.active = w.stActive ? 1 : 0;
    s.strength = s.active ? w.strengthIndex : 0;
    return s;
}

}  // namespace tavrorec_tool
