#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace platform {

// The user's short date and long time formats, as the operating system's regional settings
// give them. They are held as pictures in Qt's syntax (dd/MM/yyyy, HH:mm:ss), which Windows'
// own pictures nearly are; the pictures of other systems are converted into it.
class RegionalFormats {
public:
    RegionalFormats(QString shortDatePicture, QString longTimePicture, QLocale locale = QLocale::system());
    // Windows: the user's locale (GetLocaleInfoEx). Elsewhere: LC_TIME's date and time formats.
    static RegionalFormats system();

    QChar dateSeparator() const { return mDateSeparator; }
    QChar timeSeparator() const { return mTimeSeparator; }

    // "dd/mm/yyyy - hh:mm" with the system's separators; no seconds.
    QString logStamp(const QDateTime& moment) const;
    QString shortDate(const QDate& date) const;
    QString longTime(const QTime& time) const;

private:
    QLocale mLocale; // names of months and the AM/PM markers
    QString mShortDatePicture;
    QString mLongTimePicture;
    QChar mDateSeparator;
    QChar mTimeSeparator;
};

// A C library (strftime) pattern as a picture: "%d/%m/%Y" is "dd/MM/yyyy".
QString pictureFromStrftime(const QString& pattern);
// Encloses, in a picture, the AM/PM marker that Windows shows by its first letter alone (a
// single t), a form Qt's pictures lack.
inline constexpr QChar kOneLetterMarker{0xE000};
// A Windows locale picture in Qt's syntax: "h:mm:ss tt" is "h:mm:ss Ap" (the marker in the
// locale's own case); a single t is the marker enclosed in kOneLetterMarker.
QString pictureFromWindows(const QString& picture);

} // namespace platform
