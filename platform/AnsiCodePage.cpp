#include "platform/AnsiCodePage.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#include <langinfo.h>
#endif

namespace platform {

#if defined(_WIN32)

QString ansiCodePageName() { return QStringLiteral("CP%1").arg(GetACP()); }

QByteArray toAnsi(const QString& text)
{
    if (text.isEmpty())
        return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int size = WideCharToMultiByte(CP_ACP, 0, wide, int(text.size()), nullptr, 0, nullptr, nullptr);
    QByteArray out(size, Qt::Uninitialized);
    WideCharToMultiByte(CP_ACP, 0, wide, int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

QString fromAnsi(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    const int size = MultiByteToWideChar(CP_ACP, 0, bytes.constData(), int(bytes.size()), nullptr, 0);
    QString out(size, Qt::Uninitialized);
    MultiByteToWideChar(CP_ACP, 0, bytes.constData(), int(bytes.size()),
                        reinterpret_cast<wchar_t*>(out.data()), size);
    return out;
}

#else

namespace {

QString detectCodePage()
{
    // Ask the environment's locale without changing the process's own.
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (!loc)
        return QStringLiteral("CP1252");
    const locale_t previous = uselocale(loc);
    const QByteArray codeset = nl_langinfo(CODESET);
    const bool singleByte = MB_CUR_MAX == 1;
    uselocale(previous);
    freelocale(loc);
    // The C locale's ASCII is single-byte but holds no accented letter: no workstation's code page.
    const bool plainAscii = codeset.isEmpty() || codeset == "ANSI_X3.4-1968" || codeset == "ASCII";
    if (!singleByte || plainAscii)
        return QStringLiteral("CP1252");
    iconv_t probe = iconv_open("UTF-8", codeset.constData());
    if (probe == reinterpret_cast<iconv_t>(-1))
        return QStringLiteral("CP1252");
    iconv_close(probe);
    return QString::fromLatin1(codeset);
}

// One converter per direction, opened once: the program converts on every reader call.
class Converter {
public:
    Converter(const QByteArray& to, const QByteArray& from) : mHandle(iconv_open(to, from)) {}
    ~Converter()
    {
        if (valid())
            iconv_close(mHandle);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return mHandle != reinterpret_cast<iconv_t>(-1); }

    // Converts all of input; onInvalid decides what an unconvertible input unit becomes.
    template <typename OnInvalid>
    QByteArray convert(const char* input, size_t length, size_t unit, OnInvalid onInvalid)
    {
        QByteArray out;
        out.reserve(int(length * 2));
        iconv(mHandle, nullptr, nullptr, nullptr, nullptr);
        char buffer[1024];
        auto* in = const_cast<char*>(input);
        size_t inLeft = length;
        while (inLeft > 0) {
            char* dst = buffer;
            size_t dstLeft = sizeof buffer;
            const size_t rc = iconv(mHandle, &in, &inLeft, &dst, &dstLeft);
            out.append(buffer, int(dst - buffer));
            if (rc != size_t(-1) || errno == E2BIG)
                continue;
            // EILSEQ or EINVAL: substitute one input unit and go on.
            const size_t skip = std::min(unit, inLeft);
            out.append(onInvalid(in, skip));
            in += skip;
            inLeft -= skip;
        }
        return out;
    }

private:
    iconv_t mHandle;
};

const QByteArray& codePage()
{
    static const QByteArray name = detectCodePage().toLatin1();
    return name;
}

} // namespace

QString ansiCodePageName() { return QString::fromLatin1(codePage()); }

// Every code page chosen here holds ASCII as ASCII; templates are ASCII, and they cross on
// every reader call, so they skip the converter.
bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

bool isAscii(const QByteArray& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The bytes the code page leaves undefined. Reading maps each to the code point of the same
// value, as Windows does, and writing maps it back, so every byte read is written unchanged.
const std::array<bool, 256>& undefinedBytes()
{
    static const std::array<bool, 256> undefined = [] {
        std::array<bool, 256> table{};
        Converter decoder("UTF-16LE", codePage());
        for (int byte = 0x80; byte < 0x100; ++byte) {
            const char one = char(byte);
            decoder.convert(&one, 1, 1, [&](const char*, size_t) {
                table[std::size_t(byte)] = true;
                return QByteArray();
            });
        }
        return table;
    }();
    return undefined;
}

QByteArray encodeRun(QStringView text)
{
    if (text.isEmpty())
        return {};
    // TRANSLIT is glibc's standard substitution: a close letter where there is one, else "?".
    thread_local Converter encoder(codePage() + "//TRANSLIT", "UTF-16LE");
    return encoder.convert(reinterpret_cast<const char*>(text.utf16()), size_t(text.size()) * 2, 2,
                           [](const char*, size_t) { return QByteArray("?"); });
}

QByteArray toAnsi(const QString& text)
{
    if (isAscii(text))
        return text.toLatin1();
    const std::array<bool, 256>& undefined = undefinedBytes();
    QByteArray out;
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x100 && undefined[unit]) {
            out += encodeRun(QStringView(text).mid(run, i - run));
            out += char(unit);
            run = i + 1;
        }
    }
    return out + encodeRun(QStringView(text).mid(run));
}

QString fromAnsi(const QByteArray& bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    thread_local Converter decoder("UTF-16LE", codePage());
    // Bytes the code page leaves undefined map to the same code point, as Windows does.
    const QByteArray utf16 = decoder.convert(bytes.constData(), size_t(bytes.size()), 1,
                                             [](const char* at, size_t) {
                                                 const char16_t unit = static_cast<unsigned char>(*at);
                                                 return QByteArray(reinterpret_cast<const char*>(&unit), 2);
                                             });
    return QString(reinterpret_cast<const QChar*>(utf16.constData()), utf16.size() / 2);
}

#endif

QString fromAnsi(const char* bytes) { return bytes ? fromAnsi(QByteArray(bytes)) : QString(); }

} // namespace platform
