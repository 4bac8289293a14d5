/*
 * Keeps the spin box's value only as the editor's text. Value and DecimalValue parse it on each
 * call, SetValue and stepBy write it back, and keyPressEvent filters typed characters before the
 * base class sees them. Decimal mode changes only the stepping and the key filter.
 */
#include "SpinEdit.h"

#include "MiscRefs.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <cmath>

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

double TSpinEdit::DecimalValue() const {
    QString text = this->text().trimmed();
    // The locale's separator becomes "." so the C locale can parse it, and a typed "." already
    // fits: "2,5" in a comma locale reads as 2.5.
    text.replace(QLocale().decimalPoint(), QStringLiteral("."));
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

int TSpinEdit::WidthToShow(const QString& Text) const {
    ensurePolished();
    // The editor draws its text 2 pixels in from either side and keeps a pixel for the text cursor;
    // the style adds the buttons and the frame.
    const QFontMetrics metrics(font());
    const QMargins margins = lineEdit()->textMargins();
    const QSize text(metrics.horizontalAdvance(Text) + 2 * 2 + 1 + margins.left() + margins.right(),
                     metrics.height());
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    return style()->sizeFromContents(QStyle::CT_SpinBox, &option, text, this).width();
}

void TSpinEdit::stepBy(int steps) {
    if (m_DecimalMode) {
        // Rounded to thousandths so that repeated tenths do not gather binary fractions.
        const double value = std::round((DecimalValue() + 0.1 * steps) * 1000.0) / 1000.0;
        // Rounding a small negative such as -0.0004 gives -0.0; comparing with 0 turns it into
        // 0.0, so the text never reads "-0".
        QString text = QString::number(value == 0 ? 0.0 : value, 'f', 3);
        // Trailing zeros are dropped, then a bare point: 1.500 shows as "1.5" and 2.000 as "2".
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
        text.replace(u'.', QLocale().decimalPoint());
        lineEdit()->setText(text);
        selectAll();
        return;
    }
    // The value wraps at the 32-bit limits rather than stopping there: the box has no bounds.
    const uint32_t step = static_cast<uint32_t>(m_Increment) * static_cast<uint32_t>(steps);
    // The sum is done in unsigned arithmetic so that overflow is defined: 2147483647 stepped up by
    // 1 becomes 2147483648, which reads back as -2147483648.
    SetValue(static_cast<int32_t>(static_cast<uint32_t>(Value()) + step));
    selectAll();
}

void TSpinEdit::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Only single printable characters and Enter or Return are filtered; arrows, Backspace and the
    // like go straight to the base class.
    if (enter || (text.size() == 1 && text[0].isPrint())) {
        const QChar c = enter ? QChar() : text[0];
        const QString decimal = QLocale().decimalPoint();
        const bool allowed = !enter && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' ||
                                        decimal.contains(c) || (m_DecimalMode && c == u'.'));
        // Enter is never allowed, so without Ctrl or Alt it beeps and is consumed here; with Ctrl
        // or Alt held, any key passes on.
        if (!allowed && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            QApplication::beep();
            event->accept();
            return;
        }
    }
    QAbstractSpinBox::keyPressEvent(event);
}
