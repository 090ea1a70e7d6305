#include <windows.h>

#include <cstdlib>

#include "app/font_engine.h"

namespace {

// Wine's ntdll exports its version; Windows' does not.
bool runs_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace

void choose_font_engine() {
    if (!runs_under_wine() || std::getenv("QT_QPA_PLATFORM")) return;
    // _putenv_s sets the runtime's copy that Qt reads as well as the process environment.
    _putenv_s("QT_QPA_PLATFORM", "windows:fontengine=freetype");
}
