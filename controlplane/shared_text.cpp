/*
 * Builds the shared immutable entry behind a text, and pools entries so that equal texts point to
 * the same one.
 */
#include "controlplane/shared_text.h"

#include "base/search_fold.h"

const QString SharedText::EMPTY;

SharedText::SharedText(std::string utf8) {
    QString text = QString::fromStdString(utf8);
    QString fold = search_fold(text);
    entry_ =
        std::make_shared<const Entry>(Entry{std::move(utf8), std::move(text), std::move(fold)});
}

SharedText TextPool::get(std::string utf8) {
    const auto found = texts_.find(utf8);
    if (found != texts_.end()) return found->second;
    // Copies utf8, which is still needed as the map key below.
    SharedText shared(utf8);
    texts_.emplace(std::move(utf8), shared);
    return shared;
}
