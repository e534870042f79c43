/*
 * Turns the user's regional date and time formats into Qt format pictures and writes dates and
 * times with them. system() reads the formats from Windows or from LC_TIME, a converter rewrites
 * them in Qt's letters, and the constructor keeps the results and takes a separator from each.
 * shortDate() and longTime() use the whole pictures, logStamp() the separators alone.
 * pictureFromWindows() and longTime() share kOneLetterMarker: the first puts it around an AM/PM
 * field, the second takes it out of the finished text, so the two must change together.
 */
#include "platform/RegionalFormats.h"

#include <QLocale>

#include <algorithm>
#include <iterator>
#include <map>

#if defined(_WIN32)
#include <windows.h>
#else
#include <clocale>
#include <langinfo.h>
#endif

namespace platform {

namespace {

// Literal text in a picture: quoted where it holds letters, which would otherwise be fields.
QString literal(const QString& text)
{
    // An apostrophe calls for quoting as a letter does, since Qt would read a bare one as the
    // start of quoted text.
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetter() || c == QLatin1Char('\''); }))
        return text;
    QString quoted = text;
    // Inside quotes Qt reads two apostrophes as one: `o'clock` becomes `'o''clock'`.
    quoted.replace(QLatin1String("'"), QLatin1String("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The first literal character after the first field of a picture.
QChar separatorOf(const QString& picture, QChar fallback)
{
    // Text ahead of the first field separates nothing, so it is passed over. `dd/MM/yyyy` gives
    // `/`, and `d 'de' MMMM` gives the `d` of `de`.
    bool afterField = false;
    for (qsizetype i = 0; i < picture.size(); ++i) {
        const QChar c = picture[i];
        if (c == QLatin1Char('\'')) {
            const qsizetype close = picture.indexOf(QLatin1Char('\''), i + 1);
            const QString quoted = picture.mid(i + 1, (close < 0 ? picture.size() : close) - i - 1).trimmed();
            if (afterField && !quoted.isEmpty())
                return quoted[0];
            // An unclosed quote runs to the end of the picture, which also ends the loop.
            i = close < 0 ? picture.size() : close;
        } else if (c.isLetter()) {
            afterField = true;
        } else if (afterField && !c.isSpace()) {
            return c;
        }
    }
    return fallback;
}

QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

} // namespace

// Literal text gathers in `text` until a field comes, so that neighbouring pieces are quoted as
// one; Qt would read two quoted runs side by side as holding an apostrophe. `%d/%m/%Y` becomes
// `dd/MM/yyyy`, and `%-d.%-m.%Y` becomes `d.M.yyyy`.
QString pictureFromStrftime(const QString& pattern)
{
    // A field without padding ("%-d") takes the short form.
    static const std::map<QChar, std::pair<QString, QString>> fields{
        {'d', {"dd", "d"}},        {'e', {"d", "d"}},       {'m', {"MM", "M"}},      {'Y', {"yyyy", "yyyy"}},
        {'y', {"yy", "yy"}},       {'H', {"HH", "H"}},      {'k', {"H", "H"}},       {'I', {"hh", "h"}},
        {'l', {"h", "h"}},         {'M', {"mm", "m"}},      {'S', {"ss", "s"}},      {'p', {"AP", "AP"}},
        {'P', {"ap", "ap"}},       {'a', {"ddd", "ddd"}},   {'A', {"dddd", "dddd"}}, {'b', {"MMM", "MMM"}},
        {'h', {"MMM", "MMM"}},     {'B', {"MMMM", "MMMM"}}, {'D', {"MM/dd/yy", "MM/dd/yy"}},
        {'F', {"yyyy-MM-dd", "yyyy-MM-dd"}}, {'T', {"HH:mm:ss", "HH:mm:ss"}}, {'R', {"HH:mm", "HH:mm"}},
        {'r', {"hh:mm:ss AP", "hh:mm:ss AP"}},
    };
    QString picture;
    QString text;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != QLatin1Char('%') || i + 1 == pattern.size()) {
            text += pattern[i];
            continue;
        }
        bool unpadded = false;
        // Of these flags only `-` changes the result; the others are skipped, as is a width after
        // them.
        while (++i < pattern.size() && QStringLiteral("-_0^#").contains(pattern[i]))
            unpadded = unpadded || pattern[i] == QLatin1Char('-');
        while (i < pattern.size() && pattern[i].isDigit())
            ++i;
        if (i == pattern.size())
            break;
        const QChar conversion = pattern[i];
        if (conversion == QLatin1Char('%') || conversion == QLatin1Char('n') || conversion == QLatin1Char('t')) {
            text += conversion == QLatin1Char('%') ? QLatin1Char('%') : conversion == QLatin1Char('n') ? QLatin1Char('\n') : QLatin1Char('\t');
            continue;
        }
        const auto field = fields.find(conversion);
        if (field == fields.end())
            continue; // time zones, week numbers and the like have no place in these formats
        picture += literal(text) + (unpadded ? field->second.second : field->second.first);
        text.clear();
    }
    return picture + literal(text);
}

QString pictureFromWindows(const QString& picture)
{
    QString out;
    QString text;
    for (qsizetype i = 0; i < picture.size();) {
        const QChar c = picture[i];
        if (c == QLatin1Char('\'')) {
            const qsizetype close = picture.indexOf(QLatin1Char('\''), i + 1);
            // The quotes come off here and literal() puts them back where needed, so that quoted
            // and bare text join into one piece.
            text += picture.mid(i + 1, (close < 0 ? picture.size() : close) - i - 1);
            i = close < 0 ? picture.size() : close + 1;
            continue;
        }
        qsizetype run = 1;
        while (i + run < picture.size() && picture[i + run] == c)
            ++run;
        QString field;
        switch (c.unicode()) {
        case 'd': case 'M': case 'h': case 'H': case 'm': case 's':
            // A longer run is cut to the longest field Qt knows, or Qt would take the surplus
            // letters for another field.
            field = QString(std::min<qsizetype>(run, c == QLatin1Char('d') || c == QLatin1Char('M') ? 4 : 2), c);
            break;
        case 'y':
            field = run <= 2 ? QStringLiteral("yy") : QStringLiteral("yyyy");
            break;
        case 't':
            // The locale's own marker in its own case ("PM", "p.m."); one letter for a single t.
            // Between two kOneLetterMarker the marker still makes h a 12-hour field in Qt's eyes.
            field = run == 1 ? kOneLetterMarker + QStringLiteral("Ap") + kOneLetterMarker : QStringLiteral("Ap");
            break;
        case 'g': // the era: none in the Gregorian calendar
            i += run;
            continue;
        default:
            text += QString(run, c);
            i += run;
            continue;
        }
        out += literal(text) + field;
        text.clear();
        i += run;
    }
    return out + literal(text);
}

// Members are initialised in the order the class declares them, so each separator must be declared
// after its picture. They read the members because the parameters have been moved from by then.
RegionalFormats::RegionalFormats(QString shortDatePicture, QString longTimePicture, QLocale locale)
    : mLocale(std::move(locale)),
      mShortDatePicture(std::move(shortDatePicture)),
      mLongTimePicture(std::move(longTimePicture)),
      mDateSeparator(separatorOf(mShortDatePicture, QLatin1Char('/'))),
      mTimeSeparator(separatorOf(mLongTimePicture, QLatin1Char(':')))
{
}

#if defined(_WIN32)

RegionalFormats RegionalFormats::system()
{
    const auto read = [](LCTYPE type, const wchar_t* fallback) {
        wchar_t buffer[128];
        const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buffer, int(std::size(buffer)));
        // The length counts the closing NUL: 0 is a failure and 1 an empty setting, and both take
        // the fallback.
        return QString::fromWCharArray(length > 1 ? buffer : fallback);
    };
    return RegionalFormats(pictureFromWindows(read(LOCALE_SSHORTDATE, L"dd/MM/yyyy")),
                           pictureFromWindows(read(LOCALE_STIMEFORMAT, L"HH:mm:ss")));
}

#else

RegionalFormats RegionalFormats::system()
{
    // The user's LC_TIME, asked without changing the process's own locale.
    locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    // An empty name takes the locale from the environment, which fails when that locale is not
    // installed; "C" stands in for it.
    if (!loc)
        loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    const QString date = QString::fromLocal8Bit(nl_langinfo_l(D_FMT, loc));
    const QString time = QString::fromLocal8Bit(nl_langinfo_l(T_FMT, loc));
    // The strings from nl_langinfo_l belong to `loc`, so both are copied into a QString before it
    // is freed.
    freelocale(loc);
    return RegionalFormats(pictureFromStrftime(date), pictureFromStrftime(time));
}

#endif

// Day, month, year and a 24-hour time in fixed order, whatever the user's picture says; only the
// separators are theirs. With `/` and `:`, 5 March 2024 at 9:07 gives `05/03/2024 - 09:07`.
QString RegionalFormats::logStamp(const QDateTime& moment) const
{
    const QDate d = moment.date();
    const QTime t = moment.time();
    return twoDigits(d.day()) + mDateSeparator + twoDigits(d.month()) + mDateSeparator
           + QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0')) + QLatin1String(" - ")
           + twoDigits(t.hour()) + mTimeSeparator + twoDigits(t.minute());
}

QString RegionalFormats::shortDate(const QDate& date) const { return mLocale.toString(date, mShortDatePicture); }

QString RegionalFormats::longTime(const QTime& time) const
{
    QString text = mLocale.toString(time, mLongTimePicture);
    // Each pair of markers and the text between them shrinks to that text's first character, so a
    // marked `PM` becomes `P`. The search goes on just after that character; a marker without a
    // partner ends it.
    for (qsizetype start = text.indexOf(kOneLetterMarker); start >= 0; start = text.indexOf(kOneLetterMarker, start + 1)) {
        const qsizetype end = text.indexOf(kOneLetterMarker, start + 1);
        if (end < 0)
            break;
        text.replace(start, end - start + 1, text.mid(start + 1, 1));
    }
    return text;
}

} // namespace platform
