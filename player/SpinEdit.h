// An integer spin box without bounds whose text is free: the value is whatever whole number the text
// holds, and 0 when it holds none. Typing is limited to digits, signs and the decimal separator.
#pragma once

#include <QAbstractSpinBox>
#include <cstdint>

class TSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    // The text as a whole number (decimal, or hexadecimal after "$" or "0x"); 0 when it is not one.
    int32_t Value() const;
    void SetValue(int32_t NewValue);

    // Decimal mode (opt-in): the text is a decimal number (the locale's separator or ".") and the
    // buttons and arrow keys step by one tenth.
    bool DecimalMode() const { return m_DecimalMode; }
    void SetDecimalMode(bool On) { m_DecimalMode = On; }
    // The text as a decimal number; 0 when it is not one.
    double DecimalValue() const;

    // The width at which the box shows Text whole, its buttons and frame included.
    int WidthToShow(const QString& Text) const;

    int32_t Increment() const { return m_Increment; }
    void SetIncrement(int32_t Value) { m_Increment = Value; }

    void stepBy(int steps) override;
    // The editor, for typing the text directly.
    using QAbstractSpinBox::lineEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
    QValidator::State validate(QString&, int&) const override { return QValidator::Acceptable; }
    void fixup(QString&) const override {}

private:
    int32_t m_Increment = 1;
    bool m_DecimalMode = false;
};
