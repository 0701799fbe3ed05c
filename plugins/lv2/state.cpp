// The LV2 state: the tuning file's path (mapped by the host) beside the
// control values, which the host keeps itself; restoring reads and checks
// the file again.
#include "plugin_instance.h"

namespace tavrorec_lv2 {

// ---------------------------------------------------------------- state
namespace {
// A path the host's map-path feature returned, given back the way the host
// asks (its free-path feature, else free()).
void freeHostPath(const LV2_State_Free_Path *freePath, char *path) {
    if (!path) return;
    if (freePath) freePath->free_path(freePath->handle, path);
    else std::free(path);
}
}  // namespace

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle sh, uint32_t,
                      const LV2_Feature *const *features) {
    Plugin *p = static_cast<Plugin *>(h);
    if (!p->map) return LV2_STATE_ERR_NO_FEATURE;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(p->pathMutex);
        path = p->tuningPath;
    }
    if (path.empty()) return LV2_STATE_SUCCESS;  // no tuning file: the defaults
    LV2_State_Map_Path *mapPath = nullptr;
    LV2_State_Free_Path *freePath = nullptr;
    lv2_features_query(features, LV2_STATE__mapPath, &mapPath, false, LV2_STATE__freePath, &freePath, false, nullptr);
    char *abstract = mapPath ? mapPath->abstract_path(mapPath->handle, path.c_str()) : nullptr;
    const char *stored = abstract ? abstract : path.c_str();
    const LV2_State_Status st = store(sh, p->uris.tuning, stored, std::strlen(stored) + 1, p->uris.atomPath,
                                      LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    freeHostPath(freePath, abstract);
    return st;
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle sh, uint32_t,
                         const LV2_Feature *const *features) {
    Plugin *p = static_cast<Plugin *>(h);
    if (!p->map) return LV2_STATE_ERR_NO_FEATURE;
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void *value = retrieve(sh, p->uris.tuning, &size, &type, &flags);
    std::unique_ptr<Tuning> tuning;
    std::string path;
    if (value) {
        if (type != p->uris.atomPath) return LV2_STATE_ERR_BAD_TYPE;
        LV2_State_Map_Path *mapPath = nullptr;
        LV2_State_Free_Path *freePath = nullptr;
        lv2_features_query(features, LV2_STATE__mapPath, &mapPath, false, LV2_STATE__freePath, &freePath, false,
                           nullptr);
        const std::string stored(static_cast<const char *>(value), strnlen(static_cast<const char *>(value), size));
        char *absolute = mapPath ? mapPath->absolute_path(mapPath->handle, stored.c_str()) : nullptr;
        path = absolute ? absolute : stored;
        freeHostPath(freePath, absolute);
        try {
            tuning = std::make_unique<Tuning>(readTuningFor(p->host, path));
        } catch (const std::exception &e) {
            lv2_log_error(&p->logger, "tavrorec: error: %s; the previous tuning stays\n", e.what());
            return LV2_STATE_ERR_UNKNOWN;
        }
    } else {
        tuning = std::make_unique<Tuning>();  // saved without a tuning file
    }
    // Never concurrent with run(): the chain is this thread's.
    p->tuning = std::move(tuning);
    {
        std::lock_guard<std::mutex> lock(p->pathMutex);
        p->tuningPath = path;
    }
    copyPath(p->currentPath, path.data(), path.size());
    p->notifyPath = true;
    if (p->host.isSetUp()) {
        if (!setUpHere(p, p->host.applied(), p->host.blockPairs())) p->currentPath[0] = '\0';
        p->firOn = p->host.firOn();
    }
    return LV2_STATE_SUCCESS;
}

}  // namespace tavrorec_lv2
