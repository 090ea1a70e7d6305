/*
 * Builds a search key by decomposing the text, dropping its marks and folding case. Decomposition
 * comes first because "ã" is a single code point until it is split into "a" and U+0303.
 */
#include "controlplane/search_fold.h"

namespace {

bool is_mark(char32_t point) {
    const QChar::Category category = QChar::category(point);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

// The text without its combining marks, those outside the Basic Multilingual Plane included.
QString without_marks(const QString& text) {
    QString bare;
    bare.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool pair =
            c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        // An unpaired surrogate is looked up as a single unit and does not swallow its neighbour.
        const char32_t point = pair ? QChar::surrogateToUcs4(c, text.at(i + 1)) : c.unicode();
        if (!is_mark(point)) bare += pair ? text.mid(i, 2) : QString(c);
        if (pair) ++i;
    }
    return bare;
}

}  // namespace

QString search_fold(const QString& text) {
    return without_marks(text.normalized(QString::NormalizationForm_KD)).toCaseFolded();
}
