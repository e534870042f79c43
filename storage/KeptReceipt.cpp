/*
 * Keeps a small text record of how many leading readings are already written, each count paired
 * with a hash of those readings. writeKeptReceipt prints the lines that parseKeptReceipt
 * recognises by their first word and number of words, so the two must change together.
 * hashOfReadings supplies a hash that fits as one word of such a line.
 */
#include "storage/KeptReceipt.h"

#include "storage/SafeWrite.h"

#include <QCryptographicHash>

namespace {

const QByteArray kComment = "# Leituras de idbio-guardadas.csv que o idbio.csv j\xE1 tem. O programa apaga este arquivo sozinho.";

} // namespace

QByteArray hashOfReadings(const QStringList& readings, int count)
{
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    for (int i = 0; i < count && i < readings.size(); ++i) {
        hash.addData(readings[i].toUtf8());
        // Ends each reading, so that "ab", "c" and "a", "bc" hash differently.
        hash.addData("\n");
    }
    return hash.result().toHex();
}

std::optional<KeptReceipt> parseKeptReceipt(const QByteArray& text)
{
    KeptReceipt receipt;
    bool any = false;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        bool ok = true;
        const auto number = [&](int i) { return i < words.size() ? words[i].toLongLong(&ok) : (ok = false, 0); };
        if (words[0] == "gravadas" && words.size() == 3) {
            receipt.written = int(number(1));
            receipt.writtenHash = words[2];
        } else if (words[0] == "gravando" && words.size() == 5) {
            receipt.writing = int(number(1));
            receipt.writingHash = words[2];
            receipt.offset = number(3);
            receipt.length = number(4);
        } else {
            // The leading comment, blank lines and lines with another number of words are passed
            // over, not treated as errors.
            continue;
        }
        if (!ok || receipt.written < 0 || receipt.writing < 0 || receipt.offset < 0 || receipt.length < 0)
            return std::nullopt;
        any = true;
    }
    return any ? std::optional(receipt) : std::nullopt;
}

bool writeKeptReceipt(const QString& path, const KeptReceipt& receipt)
{
    QByteArray text = kComment + "\r\n";
    // The hash must not be empty, even for a count of 0: the line would trim to two words and be
    // skipped when parsed.
    text += "gravadas " + QByteArray::number(receipt.written) + ' ' + receipt.writtenHash + "\r\n";
    if (receipt.writing > 0)
        text += "gravando " + QByteArray::number(receipt.writing) + ' ' + receipt.writingHash + ' '
                + QByteArray::number(receipt.offset) + ' ' + QByteArray::number(receipt.length) + "\r\n";
    return storage::replaceFile(path, text, storage::InPlace::Never);
}
