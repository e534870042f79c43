#include "app/SpinEdit.h"

#include "platform/TextValues.h"

#include <QLineEdit>

SpinEdit::SpinEdit(QWidget* parent) : QSpinBox(parent) { setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue); }

// The widget's own range is the field's, as the accessibility layer tells it; a typed number
// outside it stays as typed all the same, since every text is acceptable (validate) and is read
// from the text itself (spinValue).
void SpinEdit::setLimits(int minimum, int maximum)
{
    mMinimum = minimum;
    mMaximum = maximum;
    setRange(minimum, maximum);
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
    // Through the text edit, whose change the rest of the program hears; the widget's own update
    // would change the text silently.
    const int inRange = clamp(spinValue());
    lineEdit()->setText(textFromValue(inRange));
    setValue(inRange);
    QSpinBox::focusOutEvent(event);
}
