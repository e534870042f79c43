#pragma once

#include <QSpinBox>

class QLineEdit;

// A numeric field with the original toolkit's rules: its value is its text read as a whole
// number (the minimum when it is not one); a typed value outside the range stays as typed
// until the field loses the focus, while the arrows and leaving the field bring it into range.
class SpinEdit : public QSpinBox {
public:
    explicit SpinEdit(QWidget* parent = nullptr);

    void setLimits(int minimum, int maximum);
    int minimumValue() const { return mMinimum; }
    int maximumValue() const { return mMaximum; }
    // The value the rest of the program reads.
    int spinValue() const;
    void setSpinValue(int value);

    void stepBy(int steps) override;

    // The field's own text edit: it tells every change of the text, also those that leave the
    // widget's value (held within the range) as it was.
    QLineEdit* textField() const { return lineEdit(); }

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    int valueFromText(const QString& text) const override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int clamp(int value) const { return std::clamp(value, mMinimum, mMaximum); }

    int mMinimum = 0;
    int mMaximum = 100;
};
