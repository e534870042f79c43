/*
 * Translates between the reader's return codes, their names and their Portuguese messages through
 * one table searched from the top. Text is tried as a name first and then as a decimal number, so
 * a numeric code is accepted even when the table has no entry for it; such a code then has no
 * message.
 */
#include "sim/ReturnCodes.h"

#include <array>
#include <cstdlib>

namespace sim {

namespace {

struct CodeInfo {
    int code;
    const char* name;
    const char* message;
};

// The array size must equal the number of rows: a spare element would hold a null name, which
// codeFromText would compare with a string.
constexpr std::array<CodeInfo, 25> kCodes{{
    {0, "SUCCESS", "Operação realizada com sucesso"},
    {1, "WARNING_ALREADY_INIT", "Biblioteca já inicializada"},
    {2, "WARNING_NO_IDS_ON_DEVICE", "Nenhuma digital armazenada no leitor"},
    {3, "WARNING_OVERWRITING_TEMPLATE", "Template existente sobrescrita"},
    {-1, "ERROR_UNKNOWN", "Erro desconhecido"},
    {-2, "ERROR_NO_DEVICE", "Leitor não encontrado"},
    {-3, "ERROR_NULL_ARGUMENT", "Argumento nulo"},
    {-4, "ERROR_INVALID_ARGUMENT", "Argumento inválido"},
    {-5, "ERROR_CAPTURE", "Erro na captura da digital"},
    {-6, "ERROR_CAPTURE_TIMEOUT", "Tempo esgotado aguardando a digital"},
    {-7, "ERROR_COMM_USB", "Erro de comunicação USB"},
    {-8, "ERROR_IO_ON_HOST", "Erro de entrada e saída no computador"},
    {-9, "ERROR_TEMPLATE_ALREADY_ENROLLED", "Digital já cadastrada"},
    {-10, "ERROR_MERGING", "Erro ao combinar as digitais"},
    {-11, "ERROR_MATCHING", "Erro ao comparar as digitais"},
    {-12, "ERROR_INVALID_FW_FILE", "Arquivo de firmware inválido"},
    {-13, "ERROR_NO_SPACE_LEFT_ON_DEVICE", "Sem espaço no leitor"},
    {-14, "ERROR_NO_TEMPLATE_WITH_ID", "Nenhuma template com este ID"},
    {-15, "ERROR_INVALID_ERRNO", "Código de erro inválido"},
    {-16, "ERROR_UNAVAILABLE_FEATURE", "Recurso indisponível"},
    {-17, "ERROR_PREVIOUS_FW_VERSION", "Versão de firmware anterior"},
    {-18, "ERROR_NOT_IDENTIFIED", "Digital não identificada"},
    {-19, "ERROR_BUSY", "Leitor ocupado"},
    {-20, "ERROR_CAPTURE_CANCELED", "Captura cancelada"},
    {-21, "ERROR_NO_FINGER_DETECTED", "Nenhum dedo detectado"},
}};

} // namespace

std::optional<int> codeFromText(const std::string& text)
{
    for (const CodeInfo& info : kCodes) {
        if (text == info.name)
            return info.code;
    }
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test, since strtol stops at once on the terminator and would make
    // it 0, SUCCESS. "-5x" fails on the leftover x and "1000" on the range, so the special fault
    // codes of DeviceState cannot come from here.
    if (text.empty() || *end != '\0' || value < -128 || value > 127)
        return std::nullopt;
    return int(value);
}

const char* messageOf(int code)
{
    for (const CodeInfo& info : kCodes) {
        if (info.code == code)
            return info.message;
    }
    return nullptr;
}

} // namespace sim
