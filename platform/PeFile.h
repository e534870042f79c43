#pragma once

#include <QByteArrayView>
#include <QStringList>

#include <cstdint>

namespace platform {

// The machine field of a Windows program or library: which processor it is built for.
inline constexpr std::uint16_t kMachineI386 = 0x14c;
inline constexpr std::uint16_t kMachineAmd64 = 0x8664;

// More libraries than any real program imports: a table longer than this is a crafted file's,
// read no further.
inline constexpr int kMostImports = 1024;

// What a Windows program or library (a PE file) says of itself in its headers.
struct PeHeaders {
    bool valid = false;        // the headers and the import table were read whole
    std::uint16_t machine = 0; // kMachineI386, kMachineAmd64, or another; read before the rest
    QStringList imports;       // the libraries its import table names, in order
};

// Where a PE file's bytes come from. Only the places its headers point to are asked for (the
// headers, the import table and the names in it), never the whole file.
class PeBytes {
public:
    virtual ~PeBytes() = default;
    virtual std::uint64_t size() const = 0;
    // The bytes from `offset` on, at least `length` of them where the file holds that many; valid
    // until the next call. Empty when they cannot be read.
    virtual QByteArrayView at(std::uint64_t offset, std::uint32_t length) = 0;
};

// Reads the headers. Every offset and size the file states is checked against the bytes before it
// is followed, so a truncated or malformed file reads as not valid, never beyond its end; so does
// one whose import table names more than kMostImports libraries.
PeHeaders readPeHeaders(PeBytes& file);
PeHeaders readPeHeaders(QByteArrayView file);
// The same, of a file on the disk; not valid when it cannot be read.
PeHeaders readPeHeadersOfFile(const QString& path);

} // namespace platform
