#include "app/SpinEdit.h"

#include "platform/TextValues.h"

#include <QLineEdit>

#include <limits>

SpinEdit::SpinEdit(QWidget* parent) : QSpinBox(parent)
{
    // The widget's own range is open, so that any typed number stays as typed.
    setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
}

void SpinEdit::setLimits(int minimum, int maximum)
{
    mMinimum = minimum;
    mMaximum = maximum;
}

int SpinEdit::spinValue() const
{
    int value = 0;
    return platform::tryTextToInt(text(), value) ? value : mMinimum;
}

void SpinEdit::setSpinValue(int value) { setValue(clamp(value)); }

void SpinEdit::stepBy(int steps) { setValue(clamp(spinValue() + steps)); }

QValidator::State SpinEdit::validate(QString&, int&) const
{
    // Any text may stand in the field; what it counts as is spinValue's matter.
    return QValidator::Acceptable;
}

int SpinEdit::valueFromText(const QString& text) const
{
    int value = 0;
    return platform::tryTextToInt(text, value) ? value : mMinimum;
}

void SpinEdit::focusOutEvent(QFocusEvent* event)
{
    const int inRange = clamp(spinValue());
    QSpinBox::focusOutEvent(event);
    setValue(inRange);
    lineEdit()->setText(textFromValue(inRange));
}
