/*
 * Builds the address of a post by filling a fixed query with the reading's values. The template
 * and the serial go through URLEncode first, so that an & or = inside them cannot split the query,
 * while server and port are joined as given. It keeps no state and sends nothing itself.
 */
#include "app/PostUrl.h"

namespace {

bool keptAsIs(char16_t unit)
{
    if ((unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9'))
        return true;
    return QStringView(u"!$'()*-.@_").contains(QChar(unit));
}

void appendEscaped(QString& out, unsigned byte)
{
    static const char16_t hex[] = u"0123456789ABCDEF";
    out += QLatin1Char('%');
    // The byte must be below 256, as its upper part indexes the 16 digits: 0xE9 gives 14 and 9,
    // written %E9.
    out += QChar(hex[byte >> 4]);
    out += QChar(hex[byte & 15]);
}

void replaceFirst(QString& text, const QString& placeholder, const QString& value)
{
    const qsizetype at = text.indexOf(placeholder);
    if (at >= 0)
        text.replace(at, placeholder.size(), value);
}

} // namespace

QString URLEncode(const QString& s)
{
    QString out;
    out.reserve(s.size() * 3);
    for (const QChar c : s) {
        const char16_t unit = c.unicode();
        if (keptAsIs(unit)) {
            out += c;
        } else if (unit == u' ') {
            out += QLatin1Char('+');
        } else if (unit < 0x80) {
            appendEscaped(out, unit);
        } else {
            // A lone half of a surrogate pair has no UTF-8 form of its own: it becomes U+FFFD.
            const char16_t single = c.isSurrogate() ? char16_t(0xFFFD) : unit;
            for (const char byte : QString(QChar(single)).toUtf8())
                appendEscaped(out, static_cast<unsigned char>(byte));
        }
    }
    return out;
}

QString buildPostUrl(const QString& server, const QString& port, const QString& templ, int id,
                     const QString& serial)
{
    QString sCodServerURI = server + QLatin1Char(':') + port + mCodServer;
    // Encoding turns each % of a value into %25, so a text like %ID% inside the template cannot be
    // taken for the next placeholder.
    replaceFirst(sCodServerURI, QStringLiteral("%VALUE_TEMPLATE%"), URLEncode(templ));
    replaceFirst(sCodServerURI, QStringLiteral("%ID%"), QString::number(id));
    replaceFirst(sCodServerURI, QStringLiteral("%DEVICE_SERIAL%"), URLEncode(serial));
    return sCodServerURI;
}
