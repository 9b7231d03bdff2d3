// Requests from a module instance to its host.
#pragma once

#include "frame/records.h"

namespace se {

// Makes one request of the host for `record`'s instance. No callback → 0:
// without a callback nothing is called and the result counts as 0. `opt` is
// always 0.0. [any host entry]
inline int callHost(HostCallback callback, InstanceRecord* record, HostRequest request, int index, int value,
                    void* ptr) noexcept {
    if (callback == nullptr) return 0;
    return callback(record, toInt(request), index, value, ptr, 0.0f);
}

// The sample clock travels in the pointer argument of SetPinStatus as a number.
inline void* clockAsPointer(int32_t clock) noexcept { return reinterpret_cast<void*>(static_cast<intptr_t>(clock)); }

} // namespace se
