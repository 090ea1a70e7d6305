#include "base/gnutls_library.h"

#include <dlfcn.h>

#include <memory>

namespace {

std::unique_ptr<GnutlsLibrary> open_gnutls() {
    void* handle = dlopen("libgnutls.so.30", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    auto library = std::make_unique<GnutlsLibrary>();
    bool complete = true;
#define KOLRA_GNUTLS_RESOLVE(name)                                             \
    library->name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
    complete = complete && library->name;
    KOLRA_GNUTLS_FUNCTIONS(KOLRA_GNUTLS_RESOLVE)
#undef KOLRA_GNUTLS_RESOLVE
    // The handle stays open for the life of the process, as a linked library would.
    return complete ? std::move(library) : nullptr;
}

}  // namespace

const GnutlsLibrary* gnutls_library() {
    static const std::unique_ptr<GnutlsLibrary> library = open_gnutls();
    return library.get();
}
