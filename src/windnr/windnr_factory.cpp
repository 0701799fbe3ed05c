// Velmira_WindNR_Factory: creation and destruction of wind noise reduction
// objects. The library is built without exceptions: creation reports an
// exhausted allocator with a null result.
#include <new>

#include "tavrorec_windnr.h"

Velmira_WindNR_Interface* Velmira_WindNR_Factory::Create() {
    return new (std::nothrow) Velmira_WindNR();
}

void Velmira_WindNR_Factory::Destroy(Velmira_WindNR_Interface* p) {
    if (p != nullptr) delete p;
}
