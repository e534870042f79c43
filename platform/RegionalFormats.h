#pragma once

#include <QDateTime>
#include <QString>

namespace platform {

// The user's date and time formats as the operating system's regional settings give them
// (LC_TIME: the locale's date and time representations, strftime patterns).
class RegionalFormats {
public:
    RegionalFormats(QString shortDatePattern, QString longTimePattern);
    static RegionalFormats system();

    QChar dateSeparator() const { return mDateSeparator; }
    QChar timeSeparator() const { return mTimeSeparator; }

    // "dd/mm/yyyy - hh:mm" with the system's separators; no seconds.
    QString logStamp(const QDateTime& moment) const;
    QString shortDate(const QDate& date) const;
    QString longTime(const QTime& time) const;

private:
    QString format(const QString& pattern, const QDateTime& moment) const;

    QString mShortDatePattern;
    QString mLongTimePattern;
    QChar mDateSeparator;
    QChar mTimeSeparator;
};

} // namespace platform
