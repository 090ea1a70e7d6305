#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

// The question a kolra:// link puts up, answered as a user would.

// The question box open over the window, or nullptr.
inline QMessageBox* open_link_question() {
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

enum class LinkAnswer { Yes, No, Escape, Close };

// Waits up to 5 s for the question, answers it (clicking Yes or No, pressing Escape or closing
// the box) and waits for it to go; the question's text, or "" when none came.
inline QString answer_link_question(LinkAnswer answer) {
    QPointer<QMessageBox> box;
    for (int i = 0; i < 500 && !box; ++i) {
        box = open_link_question();
        if (!box) QTest::qWait(10);
    }
    if (!box) return {};
    const QString text = box->text();
    switch (answer) {
        case LinkAnswer::Yes:
            QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
            break;
        case LinkAnswer::No:
            QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
            break;
        case LinkAnswer::Escape:
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        case LinkAnswer::Close:
            box->close();
            break;
    }
    for (int i = 0; i < 500 && box && box->isVisible(); ++i) QTest::qWait(10);
    return text;
}
