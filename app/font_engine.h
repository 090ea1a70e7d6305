#pragma once

// Chooses the text rasteriser of the windows platform; call before the application object exists.
// Under Wine the fonts offered are the host's, among them colour-bitmap emoji faces without
// outline metrics (GetOutlineTextMetrics answers 0). Qt's GDI font engine reads those metrics
// without checking and, once such a face stands in for an emoji, reads through an unset offset
// and faults. There the FreeType engine draws the text instead; a platform chosen through
// QT_QPA_PLATFORM is left as it is. Elsewhere nothing changes.
void choose_font_engine();
