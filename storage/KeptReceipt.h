#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The name of the record, beside the file of kept readings, of which of its readings the CSV file
// already has.
inline const QString pKeptReceiptFilename = QStringLiteral("idbio-guardadas.gravadas");

// Which of the kept readings the CSV file already has, known from the disk: the file of kept
// readings cannot always be emptied once its readings are written (a spreadsheet may show it), and
// a write-back may be cut off by a crash. Readings are named by how many of the kept file's first
// ones are meant and a hash of those, so a kept file replaced since (removed by hand, say) is never
// taken for the one recorded.
struct KeptReceipt {
    int written = 0; // the kept file's first readings that the CSV file has
    QByteArray writtenHash;
    // A write-back under way: the first `writing` readings, of which those after `written` were
    // being appended at `offset` of the CSV file as `length` bytes.
    int writing = 0;
    QByteArray writingHash;
    qint64 offset = 0;
    qint64 length = 0;
};

// The hash that names the first `count` of the readings.
QByteArray hashOfReadings(const QStringList& readings, int count);

// The receipt that the file's text holds; nullopt when it holds none.
std::optional<KeptReceipt> parseKeptReceipt(const QByteArray& text);
// On the disk when it returns true.
bool writeKeptReceipt(const QString& path, const KeptReceipt& receipt);
