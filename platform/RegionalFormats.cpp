#include "platform/RegionalFormats.h"

#include <clocale>
#include <ctime>
#include <langinfo.h>

namespace platform {

namespace {

// The composite conversions, spelt out so that their separators can be seen.
QString expandComposites(QString pattern)
{
    pattern.replace(QLatin1String("%D"), QLatin1String("%m/%d/%y"));
    pattern.replace(QLatin1String("%F"), QLatin1String("%Y-%m-%d"));
    pattern.replace(QLatin1String("%T"), QLatin1String("%H:%M:%S"));
    pattern.replace(QLatin1String("%R"), QLatin1String("%H:%M"));
    return pattern;
}

// The first literal character between two conversions.
QChar separatorOf(const QString& pattern, QChar fallback)
{
    const QString expanded = expandComposites(pattern);
    for (qsizetype i = 0; i < expanded.size(); ++i) {
        if (expanded[i] == QLatin1Char('%')) {
            ++i;
            while (i < expanded.size() && !expanded[i].isLetter())
                ++i; // flags and widths such as %-d or %02d
            continue;
        }
        if (i > 0 && !expanded[i].isSpace())
            return expanded[i];
    }
    return fallback;
}

locale_t userTimeLocale()
{
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

} // namespace

RegionalFormats::RegionalFormats(QString shortDatePattern, QString longTimePattern)
    : mShortDatePattern(std::move(shortDatePattern)),
      mLongTimePattern(std::move(longTimePattern)),
      mDateSeparator(separatorOf(mShortDatePattern, QLatin1Char('/'))),
      mTimeSeparator(separatorOf(mLongTimePattern, QLatin1Char(':')))
{
}

RegionalFormats RegionalFormats::system()
{
    const locale_t loc = userTimeLocale();
    return RegionalFormats(QString::fromLocal8Bit(nl_langinfo_l(D_FMT, loc)),
                           QString::fromLocal8Bit(nl_langinfo_l(T_FMT, loc)));
}

QString RegionalFormats::logStamp(const QDateTime& moment) const
{
    const QDate d = moment.date();
    const QTime t = moment.time();
    return twoDigits(d.day()) + mDateSeparator + twoDigits(d.month()) + mDateSeparator
           + QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0')) + QLatin1String(" - ")
           + twoDigits(t.hour()) + mTimeSeparator + twoDigits(t.minute());
}

QString RegionalFormats::shortDate(const QDate& date) const
{
    return format(mShortDatePattern, QDateTime(date, QTime(0, 0)));
}

QString RegionalFormats::longTime(const QTime& time) const
{
    return format(mLongTimePattern, QDateTime(QDate(2000, 1, 1), time));
}

QString RegionalFormats::format(const QString& pattern, const QDateTime& moment) const
{
    std::tm parts{};
    parts.tm_year = moment.date().year() - 1900;
    parts.tm_mon = moment.date().month() - 1;
    parts.tm_mday = moment.date().day();
    parts.tm_wday = moment.date().dayOfWeek() % 7;
    parts.tm_yday = moment.date().dayOfYear() - 1;
    parts.tm_hour = moment.time().hour();
    parts.tm_min = moment.time().minute();
    parts.tm_sec = moment.time().second();
    parts.tm_isdst = -1;
    char buffer[256];
    const QByteArray bytes = pattern.toLocal8Bit();
    const size_t length = strftime_l(buffer, sizeof buffer, bytes.constData(), &parts, userTimeLocale());
    return QString::fromLocal8Bit(buffer, qsizetype(length));
}

} // namespace platform
