#include "platform/PeFile.h"

#include <QFile>

#include <optional>
#include <vector>

namespace platform {

namespace {

// Little-endian fields read only where the bytes hold them; a read outside marks the whole
// reading as failed and gives 0.
class Reader {
public:
    explicit Reader(QByteArrayView bytes) : mBytes(bytes) {}

    bool holds(std::uint64_t offset, std::uint64_t length) const
    {
        const auto size = std::uint64_t(mBytes.size());
        return offset <= size && length <= size - offset;
    }
    std::uint32_t field(std::uint64_t offset, int width)
    {
        if (!holds(offset, std::uint64_t(width))) {
            mFailed = true;
            return 0;
        }
        std::uint32_t value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(mBytes[qsizetype(offset) + i]);
        return value;
    }
    std::uint16_t u16(std::uint64_t offset) { return std::uint16_t(field(offset, 2)); }
    std::uint32_t u32(std::uint64_t offset) { return field(offset, 4); }
    bool failed() const { return mFailed; }
    void fail() { mFailed = true; }
    QByteArrayView bytes() const { return mBytes; }

private:
    QByteArrayView mBytes;
    bool mFailed = false;
};

struct Section {
    std::uint32_t address = 0; // where it is mapped, relative to the image's base
    std::uint32_t rawSize = 0;
    std::uint32_t rawOffset = 0; // where its bytes are in the file
};

constexpr std::uint16_t kPe32 = 0x10b;
constexpr std::uint16_t kPe32Plus = 0x20b;
constexpr int kImportDirectory = 1;
constexpr std::uint32_t kImportEntrySize = 20;
constexpr std::uint32_t kMostSections = 96; // the most Windows' loader takes
constexpr qsizetype kLongestName = 260;

// The file offset of `length` bytes mapped at `address`, when the file holds them.
std::optional<std::uint64_t> offsetOf(const Reader& file, const std::vector<Section>& sections, std::uint32_t headersSize,
                                      std::uint64_t address, std::uint64_t length)
{
    if (address < headersSize && length <= headersSize - address && file.holds(address, length))
        return address;
    for (const Section& section : sections) {
        if (address < section.address)
            continue;
        const std::uint64_t into = address - section.address;
        if (into <= section.rawSize && length <= section.rawSize - into && file.holds(section.rawOffset + into, length))
            return section.rawOffset + into;
    }
    return std::nullopt;
}

// A NUL-terminated name at `address`, within the section's bytes that the file holds.
std::optional<QString> nameAt(const Reader& file, const std::vector<Section>& sections, std::uint32_t headersSize,
                              std::uint32_t address)
{
    for (qsizetype length = 1; length <= kLongestName + 1; ++length) {
        const auto offset = offsetOf(file, sections, headersSize, address, std::uint64_t(length));
        if (!offset)
            return std::nullopt;
        if (file.bytes()[qsizetype(*offset) + length - 1] == '\0')
            return length > 1 ? std::optional(QString::fromLatin1(file.bytes().sliced(qsizetype(*offset), length - 1)))
                              : std::nullopt;
    }
    return std::nullopt;
}

} // namespace

PeHeaders readPeHeaders(QByteArrayView bytes)
{
    PeHeaders headers;
    Reader file(bytes);
    if (file.u16(0) != 0x5A4D) // "MZ"
        return headers;
    const std::uint32_t pe = file.u32(0x3C);
    if (file.failed() || file.u32(pe) != 0x00004550) // "PE\0\0"
        return headers;
    const std::uint64_t coff = std::uint64_t(pe) + 4;
    headers.machine = file.u16(coff);
    const std::uint32_t sectionCount = file.u16(coff + 2);
    const std::uint32_t optionalSize = file.u16(coff + 16);
    const std::uint64_t optional = coff + 20;
    const std::uint16_t magic = file.u16(optional);
    if (file.failed() || (magic != kPe32 && magic != kPe32Plus) || sectionCount > kMostSections)
        return headers;
    const std::uint32_t headersSize = file.u32(optional + 60);
    const std::uint64_t directoryCountAt = optional + (magic == kPe32 ? 92 : 108);
    const std::uint64_t directories = directoryCountAt + 4;
    const std::uint64_t importDirectory = directories + 8 * kImportDirectory;
    const bool hasImports = file.u32(directoryCountAt) > kImportDirectory && importDirectory + 8 <= optional + optionalSize;
    const std::uint32_t importAddress = hasImports ? file.u32(importDirectory) : 0;
    const std::uint32_t importSize = hasImports ? file.u32(importDirectory + 4) : 0;

    std::vector<Section> sections;
    const std::uint64_t sectionTable = optional + optionalSize;
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        const std::uint64_t entry = sectionTable + 40 * std::uint64_t(i);
        sections.push_back({file.u32(entry + 12), file.u32(entry + 16), file.u32(entry + 20)});
    }
    if (file.failed())
        return headers;

    if (importAddress != 0) {
        for (std::uint32_t entry = 0; entry + kImportEntrySize <= importSize; entry += kImportEntrySize) {
            const auto at = offsetOf(file, sections, headersSize, std::uint64_t(importAddress) + entry, kImportEntrySize);
            if (!at)
                return headers;
            const std::uint32_t nameAddress = file.u32(*at + 12);
            if (nameAddress == 0)
                break; // the table's closing entry
            const auto name = nameAt(file, sections, headersSize, nameAddress);
            if (!name)
                return headers;
            headers.imports << *name;
        }
    }
    headers.valid = !file.failed();
    return headers;
}

PeHeaders readPeHeadersOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return file.error() == QFileDevice::NoError ? readPeHeaders(bytes) : PeHeaders{};
}

} // namespace platform
