#pragma once

#include <QString>

// A text as the exit-node search compares it: in compatibility decomposition, without its
// combining marks, case-folded. "São", "SAO" and "sao" all fold to "sao".
QString search_fold(const QString& text);
