#include "platform/PeFile.h"

#include <QFile>

#include <algorithm>
#include <optional>
#include <vector>

namespace platform {

namespace {

// Little-endian fields read only where the file holds them; a read outside marks the whole
// reading as failed and gives 0.
class Reader {
public:
    explicit Reader(PeBytes& bytes) : mBytes(bytes) {}

    bool holds(std::uint64_t offset, std::uint64_t length) const
    {
        const std::uint64_t size = mBytes.size();
        return offset <= size && length <= size - offset;
    }
    std::uint32_t field(std::uint64_t offset, int width)
    {
        const QByteArrayView bytes = holds(offset, std::uint64_t(width)) ? mBytes.at(offset, std::uint32_t(width)) : QByteArrayView();
        if (bytes.size() < width) {
            mFailed = true;
            return 0;
        }
        std::uint32_t value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(bytes[i]);
        return value;
    }
    std::uint16_t u16(std::uint64_t offset) { return std::uint16_t(field(offset, 2)); }
    std::uint32_t u32(std::uint64_t offset) { return field(offset, 4); }
    // How many bytes the file holds from `offset` on.
    std::uint64_t roomFrom(std::uint64_t offset) const { return holds(offset, 0) ? mBytes.size() - offset : 0; }
    // `length` bytes that holds() has found in the file; empty when they cannot be read.
    QByteArrayView bytes(std::uint64_t offset, std::uint32_t length)
    {
        const QByteArrayView bytes = mBytes.at(offset, length);
        return bytes.size() >= qsizetype(length) ? bytes.first(length) : QByteArrayView();
    }
    bool failed() const { return mFailed; }

private:
    PeBytes& mBytes;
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
constexpr std::uint32_t kLongestName = 260;

// Where the bytes mapped at an address are in the file, and how many of the same mapping the file
// holds from there.
struct Place {
    std::uint64_t offset = 0;
    std::uint64_t room = 0;
};

// The image as its headers map it onto the file.
class Image {
public:
    Image(Reader& file, std::vector<Section> sections, std::uint32_t headersSize)
        : mFile(file), mSections(std::move(sections)), mHeadersSize(headersSize)
    {
    }

    // The place of `length` bytes mapped at `address`, when the file holds them.
    std::optional<Place> placeOf(std::uint64_t address, std::uint64_t length) const
    {
        const auto within = [&](std::uint64_t offset, std::uint64_t room) -> std::optional<Place> {
            if (!mFile.holds(offset, length) || length > room)
                return std::nullopt;
            return Place{offset, std::min(room, mFile.roomFrom(offset))};
        };
        if (address < mHeadersSize) {
            if (const auto place = within(address, mHeadersSize - address))
                return place;
        }
        for (const Section& section : mSections) {
            if (address < section.address || address - section.address > section.rawSize)
                continue;
            const std::uint64_t into = address - section.address;
            if (const auto place = within(section.rawOffset + into, section.rawSize - into))
                return place;
        }
        return std::nullopt;
    }

    // A NUL-terminated name at `address`, within the bytes of one section that the file holds.
    std::optional<QString> nameAt(std::uint32_t address) const
    {
        const auto place = placeOf(address, 1);
        if (!place)
            return std::nullopt;
        const auto length = std::uint32_t(std::min<std::uint64_t>(place->room, kLongestName + 1));
        const QByteArrayView bytes = mFile.bytes(place->offset, length);
        const qsizetype end = bytes.indexOf('\0');
        if (end < 1)
            return std::nullopt;
        return QString::fromLatin1(bytes.first(end));
    }

private:
    Reader& mFile;
    std::vector<Section> mSections;
    std::uint32_t mHeadersSize;
};

class BytesInMemory : public PeBytes {
public:
    explicit BytesInMemory(QByteArrayView bytes) : mBytes(bytes) {}
    std::uint64_t size() const override { return std::uint64_t(mBytes.size()); }
    QByteArrayView at(std::uint64_t offset, std::uint32_t) override
    {
        return offset <= size() ? mBytes.sliced(qsizetype(offset)) : QByteArrayView();
    }

private:
    QByteArrayView mBytes;
};

// Reads a little around each place asked for, since the fields asked for next are usually near:
// two such windows, for the import table's entries and the names they point to.
class BytesOfFile : public PeBytes {
public:
    explicit BytesOfFile(QFile& file) : mFile(file), mSize(std::uint64_t(std::max<qint64>(file.size(), 0))) {}
    std::uint64_t size() const override { return mSize; }
    QByteArrayView at(std::uint64_t offset, std::uint32_t length) override
    {
        for (Window& window : mWindows) {
            if (offset >= window.at && offset - window.at <= std::uint64_t(window.bytes.size())
                && length <= std::uint64_t(window.bytes.size()) - (offset - window.at)) {
                mLastUsed = &window;
                return QByteArrayView(window.bytes).sliced(qsizetype(offset - window.at));
            }
        }
        Window& window = mLastUsed == &mWindows[0] ? mWindows[1] : mWindows[0];
        mLastUsed = &window;
        window.bytes.clear();
        if (offset > mSize || !mFile.seek(qint64(offset)))
            return {};
        window.bytes = mFile.read(std::max<qint64>(length, kChunk));
        window.at = offset;
        return window.bytes;
    }

private:
    struct Window {
        QByteArray bytes;
        std::uint64_t at = 0;
    };
    static constexpr qint64 kChunk = 512;
    QFile& mFile;
    std::uint64_t mSize;
    Window mWindows[2];
    Window* mLastUsed = nullptr;
};

} // namespace

PeHeaders readPeHeaders(PeBytes& bytes)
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
    const Image image(file, std::move(sections), headersSize);

    if (importAddress != 0) {
        for (std::uint32_t entry = 0; entry + kImportEntrySize <= importSize; entry += kImportEntrySize) {
            const auto at = image.placeOf(std::uint64_t(importAddress) + entry, kImportEntrySize);
            if (!at)
                return headers;
            const std::uint32_t nameAddress = file.u32(at->offset + 12);
            if (nameAddress == 0)
                break; // the table's closing entry
            if (headers.imports.size() == kMostImports)
                return headers;
            const auto name = image.nameAt(nameAddress);
            if (!name)
                return headers;
            headers.imports << *name;
        }
    }
    headers.valid = !file.failed();
    return headers;
}

PeHeaders readPeHeaders(QByteArrayView bytes)
{
    BytesInMemory inMemory(bytes);
    return readPeHeaders(inMemory);
}

PeHeaders readPeHeadersOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    BytesOfFile onDisk(file);
    return readPeHeaders(onDisk);
}

} // namespace platform
