#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The records of a CSV text as a spreadsheet or Python's csv module reads them with ';' between
// fields and ' as the quote, a doubled quote standing for one: a line break inside quotes belongs
// to the field, and a quote left open runs to the end of the text.
inline QList<QStringList> csvRecords(const QString& text)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    bool any = false; // the record has begun
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('\'') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\''))
                field += text[++i];
            else if (c == QLatin1Char('\''))
                quoted = false;
            else
                field += c;
            continue;
        }
        if (c == QLatin1Char('\'')) {
            quoted = any = true;
        } else if (c == QLatin1Char(';')) {
            record << field;
            field.clear();
            any = true;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            if (any || !field.isEmpty())
                records << (record << field);
            record.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    if (any || !field.isEmpty())
        records << (record << field);
    return records;
}
