#include "app/font_engine.h"

// The native platforms draw text through FreeType already.
void choose_font_engine() {}
