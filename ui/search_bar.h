#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "base/palette.h"

class ExitNodeList;
class QButtonGroup;
class QLineEdit;

// The search bar: the search field with its placeholder, the four filter choices and the
// refresh button. What is typed and chosen goes to the exit-node list, which filters at once.
class SearchBar : public QWidget {
    Q_OBJECT

  public:
    static const QString PLACEHOLDER;

    SearchBar(ExitNodeList& list, const Palette& palette, QWidget* parent = nullptr);

    // Focus in: an exact placeholder goes and the text turns to text colour. Focus out: an
    // empty field gets the placeholder back in dim. Both edits run the filter.
    void focus_entered();
    void focus_left();
    // Text typed elsewhere for the search: the field takes the focus and the text at its end.
    void type_in(const QString& text);

    QPointer<QLineEdit> search_entry;
    QPointer<QButtonGroup> filter_group;

  signals:
    void refreshRequested();

  private:
    void add_filters(class QHBoxLayout* layout);

    ExitNodeList& list_;
    const Palette& C;
};
