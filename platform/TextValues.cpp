/*
 * Turns booleans into text, and text into booleans or integers, reporting bad text as a
 * ConvertError that quotes it. textToBool tries the text as a number in the system locale's format
 * before it tries the two words. textToInt wraps tryTextToInt, which scans the characters by hand
 * and takes no account of the locale.
 */
#include "platform/TextValues.h"

#include "platform/Errors.h"

#include <QLocale>
#include <QRegularExpression>

#include <limits>

namespace platform {

namespace {

bool isBlank(QChar c) { return c.unicode() <= 32; }

bool tryTextToNumber(const QString& text, double& value)
{
    const QChar decimal = QLocale::system().decimalPoint().front();
    const QString body = text.trimmed();
    // Group separators are refused and only the locale's decimal point passes: where that is a
    // comma, "1,5" becomes "1.5" for the C locale's parser, while a typed "1.5" fails the shape.
    static const QString shape = QStringLiteral(R"(^[+-]?(\d+(%1\d*)?|%1\d+)([eE][+-]?\d+)?$)");
    const QRegularExpression number(shape.arg(QRegularExpression::escape(QString(decimal))));
    if (!number.match(body).hasMatch())
        return false;
    QString plain = body;
    plain.replace(decimal, QLatin1Char('.'));
    bool ok = false;
    value = QLocale::c().toDouble(plain, &ok);
    return ok;
}

} // namespace

QString boolToText(bool value) { return value ? QStringLiteral("-1") : QStringLiteral("0"); }

bool textToBool(const QString& text)
{
    double number = 0;
    if (tryTextToNumber(text, number))
        return number != 0;
    if (QString::localeAwareCompare(text.toUpper(), QStringLiteral("TRUE")) == 0)
        return true;
    if (QString::localeAwareCompare(text.toUpper(), QStringLiteral("FALSE")) == 0)
        return false;
    throw ConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(text));
}

bool tryTextToInt(const QString& text, int& value)
{
    qsizetype i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        negative = text[i++] == QLatin1Char('-');
    int base = 10;
    if (i < text.size() && text[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == QLatin1Char('0')
               && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    // Blank text, a lone sign or a bare "$" or "0x" leaves no digits and is refused.
    if (i == text.size())
        return false;
    qint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = text[i].isDigit() && text[i].unicode() < 128 ? text[i].unicode() - '0'
                          : base == 16 && QStringLiteral("abcdef").contains(text[i].toLower())
                              ? text[i].toLower().unicode() - 'a' + 10
                              : -1;
        if (digit < 0 || digit >= base)
            return false;
        magnitude = magnitude * base + digit;
        // The limit is one above int's maximum so that "-2147483648" gets through; testing it at
        // each digit also keeps the 64-bit magnitude from overflowing on long texts.
        if (magnitude > qint64(std::numeric_limits<int>::max()) + 1)
            return false;
    }
    const qint64 signedValue = negative ? -magnitude : magnitude;
    // Here "2147483648" without a minus fails; value is written only on success.
    if (signedValue < std::numeric_limits<int>::min() || signedValue > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(signedValue);
    return true;
}

int textToInt(const QString& text)
{
    int value = 0;
    if (!tryTextToInt(text, value))
        throw ConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

} // namespace platform
