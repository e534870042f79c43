#pragma once

#include <QByteArrayView>
#include <QStringList>

#include <cstdint>

namespace platform {

// The machine field of a Windows program or library: which processor it is built for.
inline constexpr std::uint16_t kMachineI386 = 0x14c;
inline constexpr std::uint16_t kMachineAmd64 = 0x8664;

// What a Windows program or library (a PE file) says of itself in its headers.
struct PeHeaders {
    bool valid = false;        // the headers and the import table were read whole
    std::uint16_t machine = 0; // kMachineI386, kMachineAmd64, or another
    QStringList imports;       // the libraries its import table names, in order
};

// Reads the headers from the file's bytes. Every offset and size the file states is checked
// against the bytes before it is followed, so a truncated or malformed file reads as not valid,
// never beyond its end.
PeHeaders readPeHeaders(QByteArrayView file);
// The same, of a file on the disk; not valid when it cannot be read.
PeHeaders readPeHeadersOfFile(const QString& path);

} // namespace platform
