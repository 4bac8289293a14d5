#include "SpinEdit.h"

#include "MiscRefs.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>

TSpinEdit::TSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    SetValue(0);
}

int32_t TSpinEdit::Value() const {
    return TryTextToInteger(text().toStdString()).value_or(0);
}

void TSpinEdit::SetValue(int32_t NewValue) {
    lineEdit()->setText(QString::number(NewValue));
}

void TSpinEdit::stepBy(int steps) {
    // The value wraps at the 32-bit limits rather than stopping there: the box has no bounds.
    const uint32_t step = static_cast<uint32_t>(m_Increment) * static_cast<uint32_t>(steps);
    SetValue(static_cast<int32_t>(static_cast<uint32_t>(Value()) + step));
    selectAll();
}

void TSpinEdit::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter || (text.size() == 1 && text[0].isPrint())) {
        const QChar c = enter ? QChar() : text[0];
        const QString decimal = QLocale().decimalPoint();
        const bool allowed =
            !enter && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || decimal.contains(c));
        if (!allowed && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            QApplication::beep();
            event->accept();
            return;
        }
    }
    QAbstractSpinBox::keyPressEvent(event);
}
