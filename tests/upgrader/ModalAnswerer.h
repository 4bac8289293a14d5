// Answers the modal message boxes that the code under test opens, recording what they said.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

class TModalAnswerer : public QObject {
public:
    // Each box is answered with the next button of the list, then with the last one for good.
    explicit TModalAnswerer(QList<QMessageBox::StandardButton> answers = {QMessageBox::Ok})
        : m_Answers(std::move(answers)) {
        connect(&m_Timer, &QTimer::timeout, this, [this] { Poll(); });
        m_Timer.start(20);
    }

    QStringList Texts, Titles;

private:
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->property("answered").toBool())
            return;
        box->setProperty("answered", true);
        Texts << box->text();
        Titles << box->windowTitle();
        QMessageBox::StandardButton answer = m_Answers.size() > 1 ? m_Answers.takeFirst() : m_Answers.first();
        QAbstractButton* button = box->button(answer);
        if (!button)
            button = box->buttons().value(0);
        // Clicked from a fresh event so the box's own loop is running when it closes.
        QTimer::singleShot(0, button, [button] { button->click(); });
    }

    QTimer m_Timer;
    QList<QMessageBox::StandardButton> m_Answers;
};
