// The parameter file: arbitrary bytes loaded as a whole file into the
// parameter store, then the login keys looked up as the automatic login
// does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/common/param_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zen::ParameterStore store;
    if (!store.alloc()) return 0;
    store.loadBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    static const char* const kKeys[] = {"ZENUSER", "ZENPASSWD", "ZENNODEADDR", "ZENSOCKET", "ZENCONN"};
    for (const char* key : kKeys) {
        store.get("", key);
        store.get("PROD", key);
    }
    store.set("PROD", "ZENUSER", "scott");
    store.free();
    return 0;
}
