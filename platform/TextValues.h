#pragma once

#include <QString>

namespace platform {

// Boolean and integer texts as the original run-time library reads and writes them.

// "-1" for true, "0" for false.
QString boolToText(bool value);

// A number in the user's number format is true when non-zero; otherwise "True" or "False" in
// any letter case. Anything else throws ConvertError "'%s' is not a valid boolean value".
bool textToBool(const QString& text);

// Leading blanks, a sign and hexadecimal after "$" or "0x" are accepted; the value must fit
// 32 bits. Anything else throws ConvertError "'%s' is not a valid integer value".
int textToInt(const QString& text);
bool tryTextToInt(const QString& text, int& value);

} // namespace platform
