#pragma once

#include "platform/PeFile.h"

#include <QFile>

#include <cstdint>
#include <string>
#include <vector>

// A minimal PE file: DOS header, PE signature, file header, optional header with its data
// directories, and one section holding the import table and the names it points to.
struct PeFileBytes {
    std::vector<char> bytes;
    std::size_t importDirectoryAt = 0; // where the import table's address is, for corrupting it
};

inline PeFileBytes peFile(std::uint16_t machine, const std::vector<std::string>& imports)
{
    const bool wide = machine == platform::kMachineAmd64;
    const std::uint32_t optionalSize = (wide ? 112 : 96) + 16 * 8;
    const std::uint32_t sectionTable = 64 + 4 + 20 + optionalSize;
    constexpr std::uint32_t kRaw = 0x200;
    constexpr std::uint32_t kAddress = 0x1000;
    PeFileBytes pe;
    std::vector<char>& b = pe.bytes;
    b.assign(kRaw, '\0');
    const auto put = [&b](std::size_t at, std::uint32_t value, int width) {
        if (b.size() < at + width)
            b.resize(at + width);
        for (int i = 0; i < width; ++i)
            b[at + i] = char(value >> (8 * i));
    };
    put(0, 0x5A4D, 2);
    put(0x3C, 64, 4);
    put(64, 0x00004550, 4);
    put(68, machine, 2);
    put(70, 1, 2); // one section
    put(84, optionalSize, 2);
    const std::size_t optional = 88;
    put(optional, wide ? 0x20b : 0x10b, 2);
    put(optional + 60, kRaw, 4); // the headers' size
    const std::size_t directories = optional + (wide ? 112 : 96);
    put(directories - 4, 16, 4);
    pe.importDirectoryAt = directories + 8;

    // The import table, its closing entry, then the names.
    const std::uint32_t tableSize = std::uint32_t(imports.size() + 1) * 20;
    std::uint32_t nameAddress = kAddress + tableSize;
    for (std::size_t i = 0; i < imports.size(); ++i) {
        put(kRaw + i * 20 + 12, nameAddress, 4);
        for (std::size_t c = 0; c <= imports[i].size(); ++c)
            put(kRaw + (nameAddress - kAddress) + c, c < imports[i].size() ? std::uint8_t(imports[i][c]) : 0, 1);
        nameAddress += std::uint32_t(imports[i].size() + 1);
    }
    put(kRaw + tableSize - 1, 0, 1);
    const std::uint32_t rawSize = std::uint32_t(b.size()) - kRaw;
    put(pe.importDirectoryAt, kAddress, 4);
    put(pe.importDirectoryAt + 4, tableSize, 4);
    put(sectionTable + 12, kAddress, 4);
    put(sectionTable + 16, rawSize, 4);
    put(sectionTable + 20, kRaw, 4);
    return pe;
}

// Such a file on the disk; of machine 0: a file that is no library.
inline bool writePeFile(const QString& path, std::uint16_t machine, const std::vector<std::string>& imports)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (machine == 0)
        return out.write("not a library") > 0;
    const PeFileBytes pe = peFile(machine, imports);
    return out.write(pe.bytes.data(), qint64(pe.bytes.size())) == qint64(pe.bytes.size());
}
