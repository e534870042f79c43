#include "FakeReaderLibrary.h"
#include "PeFileBytes.h"
#include "ServedInThisProcess.h"

#include "platform/ProgramInfo.h"
#include "platform/SharedLibrary.h"
#include "reader/ControliD.h"
#include "reader/HelperProcess.h"
#include "reader/TactilumenLib.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>

using Calls = std::vector<std::string>;

const auto kBothWays = ::testing::Values(Way::InTheProgram, Way::ThroughTheHelper);
std::string wayName(const ::testing::TestParamInfo<Way>& info) { return nameOf(info.param); }

// The binding's calls over a fake library in this program.
TEST(Binding, handedOutBuffers_areCopiedAndFreedExactlyOnce)
{
    FakeReaderLibrary fake;
    ReaderWay way(Way::InTheProgram, fake.functions());
    fake.captures = {"T1"};
    fake.ids = {4, 9};
    fake.templates = {{4, "X"}};
    CIDBio bio;
    QString t;
    QByteArray image;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t quality = 0;
    EXPECT_EQ(bio.CaptureImageAndTemplate(t, image, width, height, quality), RetCode::SUCCESS);
    EXPECT_EQ(t, "T1");
    EXPECT_EQ(image.size(), 4);
    EXPECT_EQ(width, 2u);
    EXPECT_EQ(height, 2u);
    EXPECT_EQ(quality, 90);
    std::vector<std::int64_t> ids;
    EXPECT_EQ(bio.GetTemplateIDs(ids), RetCode::SUCCESS);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{4, 9}));
    EXPECT_EQ(bio.GetTemplate(4, t), RetCode::SUCCESS);
    EXPECT_EQ(t, "X");
    QString version, serial, model;
    EXPECT_EQ(bio.GetDeviceInfo(version, serial, model), RetCode::SUCCESS);
    EXPECT_EQ(version, "1.0.0");
    EXPECT_EQ(serial, "12345");
    EXPECT_EQ(model, "iDBio");
    std::int32_t score = 0;
    EXPECT_EQ(bio.MatchTemplates("X", "X", score), RetCode::SUCCESS);
    EXPECT_EQ(score, 50);
    EXPECT_EQ(CIDBio::GetErrorMessage(RetCode::ERROR_NO_DEVICE), u"Leitor não encontrado"_qs);
    EXPECT_EQ(fake.calls, (Calls{"CaptureImageAndTemplate", "GetTemplateIDs", "GetTemplate(4)", "GetDeviceInfo",
                                 "MatchTemplates(X,X)"}));
    EXPECT_EQ(fake.outstanding(), 0);
    EXPECT_EQ(fake.freedTwice(), 0);
}

TEST(Binding, nullAnswers_giveEmptyValues)
{
    FakeReaderLibrary fake; // no captures, no IDs, no message for -18
    ReaderWay way(Way::InTheProgram, fake.functions());
    CIDBio bio;
    QString t = "old";
    EXPECT_EQ(bio.GetTemplate(7, t), RetCode::ERROR_NO_TEMPLATE_WITH_ID);
    EXPECT_TRUE(t.isEmpty());
    std::vector<std::int64_t> ids{1};
    EXPECT_EQ(bio.GetTemplateIDs(ids), RetCode::WARNING_NO_IDS_ON_DEVICE);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(CIDBio::GetErrorMessage(RetCode::ERROR_NOT_IDENTIFIED), QString());
    QString t2 = "old";
    QByteArray image = "old";
    std::uint32_t width = 7, height = 7;
    std::int32_t quality = 7;
    EXPECT_EQ(bio.CaptureImageAndTemplate(t2, image, width, height, quality), RetCode::ERROR_CAPTURE_TIMEOUT);
    EXPECT_TRUE(t2.isEmpty());
    EXPECT_TRUE(image.isEmpty());
    EXPECT_EQ(width * height + std::uint32_t(quality), 0u);
    EXPECT_EQ(fake.outstanding(), 0);
}

// In the program and through the helper alike, the operations' texts cross in the system code page.
class OperationsBothWays : public ::testing::TestWithParam<Way> {};
INSTANTIATE_TEST_SUITE_P(Ways, OperationsBothWays, kBothWays, wayName);

TEST_P(OperationsBothWays, textsCrossInTheSystemCodePage)
{
    FakeReaderLibrary fake;
    ReaderWay way(GetParam(), fake.functions());
    fake.model = "Modelo \xE7\xE3o"; // Windows-1252 bytes from the library
    fake.ids = {1};
    fake.templates = {{1, "a\xE9"}};
    fake.captures = {"c\xE7"};
    fake.messages[-5] = "falha \xE9";
    EXPECT_EQ(readDeviceIdentity().model, u"Modelo ção"_qs);
    RetCode code = RetCode::SUCCESS;
    QString message;
    EXPECT_EQ(RetornarDigital(code, message), u"cç"_qs);
    EXPECT_EQ(scanidBIO(u"aé"_qs), 1);
    EXPECT_EQ(SaveNewTemplate(u"aé"_qs), 2);
    EXPECT_EQ(fake.saved.at(2), "a\xE9");
    EXPECT_EQ(errorMessageOf(RetCode::ERROR_CAPTURE), u"falha é"_qs);
    EXPECT_EQ(fake.outstanding(), 0);
}

TEST(Binding, textsCrossInTheSystemCodePage)
{
    FakeReaderLibrary fake;
    ReaderWay way(Way::InTheProgram, fake.functions());
    fake.model = "Modelo \xE7\xE3o";  // Windows-1252 bytes from the library
    fake.templates = {{1, "a\xE9"}};
    CIDBio bio;
    QString version, serial, model;
    bio.GetDeviceInfo(version, serial, model);
    EXPECT_EQ(model, u"Modelo ção"_qs);
    EXPECT_EQ(bio.SaveTemplate(3, u"aé"_qs), RetCode::SUCCESS);
    EXPECT_EQ(fake.saved.at(3), "a\xE9");
    QString stored;
    EXPECT_EQ(bio.GetTemplate(1, stored), RetCode::SUCCESS);
    EXPECT_EQ(stored, u"aé"_qs);
}

TEST(Binding, libraryThatCannotBeLoaded_answersNegativeAndSaysWhy)
{
    CIDBio::useFunctions(nullptr); // there is no libcidbio beside the test program
    EXPECT_LT(toInt(CIDBio::Init()), 0);
    CIDBio bio;
    QString t;
    EXPECT_LT(toInt(bio.GetTemplate(1, t)), 0);
    EXPECT_LT(toInt(bio.DeleteAllTemplates()), 0);
    // In Portuguese, naming where it was looked for, with the loader's reasons.
    const QString besideProgram = platform::nativePath(platform::executableDirectory() + CIDBio::libraryFileName());
    const QString message = CIDBio::GetErrorMessage(RetCode::ERROR_UNKNOWN);
#if defined(_WIN32)
    EXPECT_TRUE(message.startsWith(u"Biblioteca do leitor não encontrada: "_qs + besideProgram + " (")) << message.toStdString();
    EXPECT_TRUE(message.contains("; " + CIDBio::libraryFileName() + " no caminho do sistema (")) << message.toStdString();
#else
    // Each reason is the system's for the very file meant, not for a name variant of it.
    const QString missing = QStringLiteral(": cannot open shared object file: No such file or directory");
    EXPECT_EQ(message, u"Biblioteca do leitor não encontrada: "_qs + besideProgram + " (" + besideProgram + missing + "); "
                           + CIDBio::libraryFileName() + " no caminho do sistema (" + CIDBio::libraryFileName() + missing + ")");
#endif
    EXPECT_EQ(CIDBio::GetErrorMessage(RetCode::ERROR_NO_DEVICE), message);
}

// A copy of this test program runs this to say what its loader made of the folder it sits in.
TEST(Binding, libraryMessage_ofACopyOfThisProgram)
{
    if (qEnvironmentVariableIsEmpty("TACTILUMEN_SAY_LIBRARY_MESSAGE"))
        GTEST_SKIP() << "only run in a copy of this program, by the tests of a library beside it";
    CIDBio::useFunctions(nullptr);
    std::printf("message=%s\n", CIDBio::GetErrorMessage(RetCode::ERROR_UNKNOWN).toUtf8().constData());
}

// What the loader of a copy of this program, in `folder`, says of the library there: its
// "message=" line. Under Windows the copy takes the runtime libraries beside it, and the
// platform plug-in from here. It runs in `workingDirectory` when one is given, with the
// environment's `extra` variables.
QString libraryMessageOfACopyIn(const QTemporaryDir& folder, const QString& workingDirectory = {},
                                const QProcessEnvironment& extra = {})
{
    const QFileInfo program(QCoreApplication::applicationFilePath());
    const QString copy = folder.filePath(program.fileName());
    if (!QFile::exists(copy)) {
        EXPECT_TRUE(QFile::copy(program.filePath(), copy));
        // The helper that loads the library for it, as beside the program.
        const QString helper = platform::helperProgramFileName(QStringLiteral("cidbio-helper"), false);
        EXPECT_TRUE(QFile::copy(program.path() + QLatin1Char('/') + helper, folder.filePath(helper)));
#if defined(_WIN32)
        for (const QFileInfo& runtime : QDir(program.path()).entryInfoList({"*.dll"}, QDir::Files)) {
            if (!runtime.fileName().contains("companion")) {
                EXPECT_TRUE(QFile::copy(runtime.filePath(), folder.filePath(runtime.fileName())));
            }
        }
#endif
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TACTILUMEN_SAY_LIBRARY_MESSAGE", "1");
    environment.insert("QT_PLUGIN_PATH", program.path()); // its platform plug-in
    environment.insert(extra);
    child.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        child.setWorkingDirectory(workingDirectory);
    child.start(copy, {"--gtest_filter=Binding.libraryMessage_ofACopyOfThisProgram"});
    EXPECT_TRUE(child.waitForFinished(30000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(output.count("message="), 1) << output.toStdString();
    const qsizetype start = output.indexOf("message=");
    return start < 0 ? output : output.mid(start, output.indexOf('\n', start) - start).remove('\r');
}

// A library file beside the program that the loader refuses (broken, or a library it needs is
// missing) is named as there but not loaded, with the loader's reason, and not looked for elsewhere.
TEST(Binding, libraryBesideThatWillNotLoad_isNotReportedAsMissing)
{
    QTemporaryDir folder;
    QFile broken(folder.filePath(CIDBio::libraryFileName()));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a library");
    broken.close();
    const QString message = libraryMessageOfACopyIn(folder);
    const QString library = platform::nativePath(folder.filePath(CIDBio::libraryFileName()));
#if defined(_WIN32)
    EXPECT_TRUE(message.startsWith(u"message=Biblioteca do leitor não carregou: "_qs + library + " (")) << message.toStdString();
    EXPECT_FALSE(message.contains("no caminho do sistema")) << message.toStdString();
    EXPECT_FALSE(message.contains("Falta a biblioteca")) << message.toStdString();
#else
    EXPECT_EQ(message, u"message=Biblioteca do leitor não carregou: "_qs + library + " (" + library + ": file too short)");
#endif
}

#if !defined(_WIN32)
// Where no library is beside the program, the system's folders are searched, never the working
// directory, also where LD_LIBRARY_PATH holds an empty or relative entry; an absolute one is the
// system's, and is searched.
TEST(Binding, libraryInTheWorkingDirectory_isNeverLoaded)
{
    QTemporaryDir programFolder;
    QTemporaryDir working;
    const QString simulator = QCoreApplication::applicationDirPath() + "/../bin/" + CIDBio::libraryFileName();
    ASSERT_TRUE(QFile::copy(simulator, working.filePath(CIDBio::libraryFileName())));
    ASSERT_TRUE(QDir(working.path()).mkdir("lib")); // "lib/.." is the working directory too
    const QString beside = platform::nativePath(programFolder.filePath(CIDBio::libraryFileName()));
    const QString missing = QStringLiteral(": cannot open shared object file: No such file or directory");
    const QString notFound = u"message=Biblioteca do leitor não encontrada: "_qs + beside + " (" + beside + missing + "); "
                             + CIDBio::libraryFileName() + " no caminho do sistema (" + CIDBio::libraryFileName() + missing + ")";
    const std::pair<QString, QString> cases[] = {
        {":/usr/local/lib", notFound}, {"/usr/local/lib:", notFound}, {".", notFound}, {"lib/..", notFound},
        {"/usr/local/lib::/usr/lib", notFound},
        {working.path(), u"message=Erro desconhecido"_qs}, // given in full: a folder the system was told of
    };
    for (const auto& [path, expected] : cases) {
        QProcessEnvironment environment;
        environment.insert("LD_LIBRARY_PATH", path);
        EXPECT_EQ(libraryMessageOfACopyIn(programFolder, working.path(), environment), expected) << path.toStdString();
    }
}
#endif

#if !defined(_WIN32)
// A library beside the program that calls a function none of the libraries it needs has: named
// as one that does not load, with the loader's reason, in the program and by its helper alike,
// not loaded to fail at that call.
TEST(Binding, libraryBesideNeedingAFunctionItsLibrariesLack_doesNotLoad)
{
    QTemporaryDir folder;
    const QString tests = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    ASSERT_TRUE(QFile::copy(tests + "libneeds_missing_function.so", folder.filePath(CIDBio::libraryFileName())));
    const QString library = platform::nativePath(folder.filePath(CIDBio::libraryFileName()));
    const QString notLoaded = u"Biblioteca do leitor não carregou: "_qs + library + " (" + library
                              + ": undefined symbol: companion_value)";
    EXPECT_EQ(libraryMessageOfACopyIn(folder), "message=" + notLoaded);

    HelperProcess helper(folder.filePath("cidbio-helper"));
    cidbio_wire::LibraryFound found;
    QString why;
    ASSERT_TRUE(helper.start(found, why, QDeadlineTimer(30000))) << why.toStdString();
    EXPECT_EQ(libraryProblem(found), notLoaded);
}
#endif

#if defined(_WIN32)
// The vendor's library beside the program, lacking a library it imports (its USB helper, say), or
// one that the helper imports in turn: the message names the one missing, which the system's
// reason does not; with both there, the library loads.
TEST(Binding, libraryBesideLackingOneItImports_namesTheMissingOne)
{
    QTemporaryDir folder;
    const QString tests = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    ASSERT_TRUE(QFile::copy(tests + "libneeds_companion.dll", folder.filePath(CIDBio::libraryFileName())));
    const QString library = platform::nativePath(folder.filePath(CIDBio::libraryFileName()));
    for (const QString& missing : {u"libcompanion.dll"_qs, u"libcompanion_base.dll"_qs}) {
        const QString lacking = libraryMessageOfACopyIn(folder);
        EXPECT_TRUE(lacking.startsWith(u"message=Biblioteca do leitor não carregou: "_qs + library + " (")) << lacking.toStdString();
        EXPECT_TRUE(lacking.endsWith(". Falta a biblioteca " + missing + ", que deve estar na mesma pasta ou na do sistema.)"))
            << lacking.toStdString();
        ASSERT_TRUE(QFile::copy(tests + missing, folder.filePath(missing)));
    }
    const QString loaded = libraryMessageOfACopyIn(folder);
    EXPECT_TRUE(loaded.startsWith(u"message=Biblioteca do leitor incompleta: "_qs + library + " (faltam CIDBIO_Init, "))
        << loaded.toStdString();
}

// A companion library beside the vendor's that is damaged (cut short, or its import table placed
// outside the file) is named as one that does not load; reading its headers crashes nothing.
TEST(Binding, libraryBesideWithADamagedCompanion_namesTheCompanion)
{
    const QString tests = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    QFile original(tests + "libcompanion.dll");
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray companion = original.readAll();
    const auto field = [&](qsizetype at) {
        return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(companion.constData() + at));
    };
    // The import table's entry among the optional header's data directories, in a 64-bit library.
    const qsizetype importEntry = field(0x3C) + 24 + 112 + 8;
    QByteArray outside = companion;
    qToLittleEndian<quint32>(0x7FFF0000, reinterpret_cast<uchar*>(outside.data() + importEntry));
    const std::pair<const char*, QByteArray> damages[] = {{"cut short", companion.left(600)}, {"imports outside", outside}};
    for (const auto& [damage, bytes] : damages) {
        QTemporaryDir folder;
        ASSERT_TRUE(QFile::copy(tests + "libneeds_companion.dll", folder.filePath(CIDBio::libraryFileName())));
        QFile damaged(folder.filePath("libcompanion.dll"));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write(bytes);
        damaged.close();
        const QString library = platform::nativePath(folder.filePath(CIDBio::libraryFileName()));
        const QString message = libraryMessageOfACopyIn(folder);
        EXPECT_EQ(message, u"message=Biblioteca do leitor não carregou: "_qs + library
                               + u" (A biblioteca libcompanion.dll, na mesma pasta, não carrega: está danificada ou é de outra "
                                 "arquitetura (32 ou 64 bits).)"_qs)
            << damage;
    }
}

// A 32-bit library beside the program, which its helper would load, with a companion beside it
// that is 64-bit or damaged: named as the 64-bit library's are, before any helper starts; with a
// 32-bit one, the helper is started (and here found missing).
TEST(Binding, thirtyTwoBitLibraryWithACompanionOfAnotherBitness_isRefusedBeforeTheHelperStarts)
{
    const QString tests = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    const QString refused = u" (A biblioteca libcompanion.dll, na mesma pasta, não carrega: está danificada ou é de outra "
                            "arquitetura (32 ou 64 bits).)"_qs;
    const std::pair<const char*, std::uint16_t> companions[] = {
        {"64-bit", platform::kMachineAmd64}, {"damaged", 0}, {"32-bit", platform::kMachineI386}};
    for (const auto& [kind, machine] : companions) {
        QTemporaryDir folder;
        const QString library = folder.filePath(CIDBio::libraryFileName());
        ASSERT_TRUE(writePeFile(library, platform::kMachineI386, {"libcompanion.dll", "KERNEL32.dll"}));
        ASSERT_TRUE(writePeFile(folder.filePath("libcompanion.dll"), machine, {}));
        const QString helper = platform::nativePath(folder.filePath("cidbio-helper.exe"));
        const QString expected = machine == platform::kMachineI386
                                     ? u" (é de 32 bits, e falta o programa auxiliar "_qs + helper + ")"
                                     : refused;
        EXPECT_EQ(libraryMessageOfACopyIn(folder),
                  u"message=Biblioteca do leitor não carregou: "_qs + platform::nativePath(library) + expected)
            << kind;
    }
}
#endif

struct OperationCase {
    const char* name;
    std::function<void(FakeReaderLibrary&)> script;
    std::function<int()> operation;
    int result;
    Calls calls;
};

class ReaderOperations : public ::testing::TestWithParam<std::tuple<Way, OperationCase>> {};

TEST_P(ReaderOperations, callSequenceAndResult)
{
    const auto& [wayTaken, operation] = GetParam();
    FakeReaderLibrary fake;
    ReaderWay way(wayTaken, fake.functions());
    operation.script(fake);
    EXPECT_EQ(operation.operation(), operation.result);
    EXPECT_EQ(fake.calls, operation.calls);
    EXPECT_EQ(fake.outstanding(), 0);
}

int scan(const char* t) { return scanidBIO(QString::fromLatin1(t)); }
int enroll() { return SaveNewTemplate("NEW"); }

INSTANTIATE_TEST_SUITE_P(
    Table, ReaderOperations,
    ::testing::Combine(kBothWays, ::testing::Values(
        OperationCase{"probe_returnsInitsCode", [](auto& f) { f.answer("Init", 1); }, [] { return toInt(VerificaLeitor()); },
                      1, {"Init", "Terminate"}},
        OperationCase{"probe_negativeStillTerminates", [](auto& f) { f.answer("Init", -2); },
                      [] { return toInt(VerificaLeitor()); }, -2, {"Init", "Terminate"}},
        OperationCase{"scan_noIds_noReads", [](auto&) {}, [] { return scan("A"); }, -1,
                      {"Init", "GetTemplateIDs", "Terminate"}},
        OperationCase{"scan_readsListedIdsInOrder", [](auto& f) {
                          f.ids = {0, 2, 3};
                          f.templates = {{0, "X"}, {2, "Y"}, {3, "A"}};
                      },
                      [] { return scan("A"); }, 3,
                      {"Init", "GetTemplateIDs", "GetTemplate(0)", "MatchTemplates(A,X)", "GetTemplate(2)",
                       "MatchTemplates(A,Y)", "GetTemplate(3)", "MatchTemplates(A,A)", "Terminate"}},
        OperationCase{"scan_firstListedMatchWins", [](auto& f) {
                          f.ids = {5, 1};
                          f.templates = {{5, "A"}, {1, "A"}};
                      },
                      [] { return scan("A"); }, 5, {"Init", "GetTemplateIDs", "GetTemplate(5)", "MatchTemplates(A,A)", "Terminate"}},
        OperationCase{"scan_matchWarningIsNoMatch", [](auto& f) {
                          f.ids = {1};
                          f.templates = {{1, "A"}};
                          f.answer("MatchTemplates", 1);
                      },
                      [] { return scan("A"); }, -1, {"Init", "GetTemplateIDs", "GetTemplate(1)", "MatchTemplates(A,A)", "Terminate"}},
        OperationCase{"scan_codesOfListAndReadNotExamined", [](auto& f) {
                          f.ids = {1};
                          f.answer("GetTemplateIDs", -7);
                          f.answer("GetTemplate", -14); // hands out nothing: compared as empty
                          f.matches = [](const std::string&, const std::string& b) { return b.empty(); };
                      },
                      [] { return scan("A"); }, 1, {"Init", "GetTemplateIDs", "GetTemplate(1)", "MatchTemplates(A,)", "Terminate"}},
        OperationCase{"scan_initWarningGoesOn", [](auto& f) {
                          f.answer("Init", 1);
                          f.ids = {2};
                          f.templates = {{2, "A"}};
                      },
                      [] { return scan("A"); }, 2, {"Init", "GetTemplateIDs", "GetTemplate(2)", "MatchTemplates(A,A)", "Terminate"}},
        // A library that could not finish the search says nothing of the finger: not "unknown".
        OperationCase{"scan_initNegative_unfinishedOnlyTerminate", [](auto& f) { f.answer("Init", -2); },
                      [] { return scan("A"); }, kIdentifyUnfinished, {"Init", "Terminate"}},
        OperationCase{"scan_listAnswersIoOnHost_unfinished", [](auto& f) {
                          f.ids = {1};
                          f.templates = {{1, "A"}};
                          f.answer("GetTemplateIDs", -8);
                      },
                      [] { return scan("A"); }, kIdentifyUnfinished, {"Init", "GetTemplateIDs", "Terminate"}},
        OperationCase{"scan_readAnswersIoOnHost_unfinishedNoFurtherReads", [](auto& f) {
                          f.ids = {1, 2, 3};
                          f.templates = {{1, "X"}, {2, "Y"}, {3, "A"}};
                          f.answer("GetTemplate", 0);
                          f.answer("GetTemplate", -8);
                      },
                      [] { return scan("A"); }, kIdentifyUnfinished,
                      {"Init", "GetTemplateIDs", "GetTemplate(1)", "MatchTemplates(A,X)", "GetTemplate(2)", "Terminate"}},
        OperationCase{"scan_matchAnswersIoOnHost_unfinishedNoFurtherReads", [](auto& f) {
                          f.ids = {1, 2};
                          f.templates = {{1, "X"}, {2, "A"}};
                          f.answer("MatchTemplates", -8);
                      },
                      [] { return scan("A"); }, kIdentifyUnfinished,
                      {"Init", "GetTemplateIDs", "GetTemplate(1)", "MatchTemplates(A,X)", "Terminate"}},
        // Another error of one read, the library going on: that template is compared as empty.
        OperationCase{"scan_oneReadFailing_searchGoesOn", [](auto& f) {
                          f.ids = {1, 2};
                          f.templates = {{2, "A"}};
                          f.answer("GetTemplate", -7);
                      },
                      [] { return scan("A"); }, 2,
                      {"Init", "GetTemplateIDs", "GetTemplate(1)", "MatchTemplates(A,)", "GetTemplate(2)",
                       "MatchTemplates(A,A)", "Terminate"}},
        OperationCase{"enroll_emptyReaderStoresUnderZero", [](auto&) {}, enroll, 0, {"GetTemplateIDs", "SaveTemplate(0)"}},
        OperationCase{"enroll_countPlusOne", [](auto& f) { f.ids = {0, 2, 3}; }, enroll, 4, {"GetTemplateIDs", "SaveTemplate(4)"}},
        // Three IDs listed make 4, which is taken: the lowest free one above it, not the highest plus one.
        OperationCase{"enroll_takenCountPlusOneGivesLowestFreeAbove", [](auto& f) { f.ids = {1, 4, 9}; }, enroll, 5,
                      {"GetTemplateIDs", "SaveTemplate(5)"}},
        OperationCase{"enroll_gapOccupiedRunSkipped", [](auto& f) { f.ids = {3, 4, 5}; }, enroll, 6,
                      {"GetTemplateIDs", "SaveTemplate(6)"}},
        // The reader may list its IDs in any order: none of them may be overwritten.
        OperationCase{"enroll_descendingIdsOverwriteNone", [](auto& f) { f.ids = {4, 3}; }, enroll, 5,
                      {"GetTemplateIDs", "SaveTemplate(5)"}},
        OperationCase{"enroll_shuffledIdsOverwriteNone", [](auto& f) { f.ids = {9, 5, 1, 4}; }, enroll, 6,
                      {"GetTemplateIDs", "SaveTemplate(6)"}},
        OperationCase{"enroll_overwriteWarningIsFailure", [](auto& f) {
                          f.ids = {0};
                          f.answer("SaveTemplate", 3);
                      },
                      enroll, -1, {"GetTemplateIDs", "SaveTemplate(2)"}},
        OperationCase{"enroll_listErrorStoresNothing", [](auto& f) { f.answer("GetTemplateIDs", -7); }, enroll, -1,
                      {"GetTemplateIDs"}})),
    [](const auto& info) { return std::string(std::get<1>(info.param).name) + "_" + nameOf(std::get<0>(info.param)); });

class RetornarDigitalBothWays : public ::testing::TestWithParam<Way> {};
INSTANTIATE_TEST_SUITE_P(Ways, RetornarDigitalBothWays, kBothWays, wayName);

TEST_P(RetornarDigitalBothWays, outputsWrittenOnlyOnTheirPaths)
{
    struct Case {
        const char* name;
        std::function<void(FakeReaderLibrary&)> script;
        QString result;
        RetCode code;
        QString message;
    };
    const Case cases[] = {
        {"success", [](auto& f) { f.captures = {"T"}; }, "T", RetCode::SUCCESS, "untouched"},
        {"timeout", [](auto&) {}, "", RetCode::ERROR_CAPTURE_TIMEOUT, "Erro no leitor: Tempo esgotado"},
        {"warningIsFailure", [](auto& f) {
             f.captures = {"T"};
             f.answer("CaptureImageAndTemplate", 1);
         },
         "", RetCode::WARNING_ALREADY_INIT, "Erro no leitor: "},
        {"initNegative", [](auto& f) { f.answer("Init", -2); }, "", RetCode::ERROR_BUSY, u"Erro no leitor: Leitor não encontrado"_qs},
    };
    for (const Case& c : cases) {
        FakeReaderLibrary fake;
        ReaderWay way(GetParam(), fake.functions());
        c.script(fake);
        RetCode code = RetCode::ERROR_BUSY;
        QString message = "untouched";
        EXPECT_EQ(RetornarDigital(code, message), c.result) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_EQ(fake.calls.back(), "Terminate") << c.name;
        EXPECT_EQ(fake.outstanding(), 0) << c.name;
    }
}

TEST(Binding, partialTableWithoutFreeFunctions_doesNotCrash)
{
    FakeReaderLibrary fake;
    fake.captures = {"T1"};
    fake.ids = {4};
    CidbioFunctions partial = fake.functions();
    partial.FreeByteArray = nullptr;
    partial.FreeIDArray = nullptr;
    CIDBio::useFunctions(&partial);
    CIDBio bio;
    QString t;
    QByteArray image;
    std::uint32_t width = 0, height = 0;
    std::int32_t quality = 0;
    EXPECT_EQ(bio.CaptureImageAndTemplate(t, image, width, height, quality), RetCode::SUCCESS);
    EXPECT_EQ(image.size(), 4);
    std::vector<std::int64_t> ids;
    EXPECT_EQ(bio.GetTemplateIDs(ids), RetCode::SUCCESS);
    EXPECT_EQ(ids, std::vector<std::int64_t>{4});
    EXPECT_EQ(fake.outstanding(), 2); // kept, since nothing can give them back; the fake frees them
}

// What one operation gave back, with the calls it made, as one text.
struct WholeOperation {
    const char* name;
    std::function<QString()> run;
};
const WholeOperation kOperations[] = {
    {"probe", [] { return QString::number(toInt(VerificaLeitor())); }},
    {"capture",
     [] {
         RetCode code = RetCode::ERROR_BUSY;
         QString message = "untouched";
         const QString t = RetornarDigital(code, message);
         return QStringLiteral("%1 %2 %3").arg(t).arg(toInt(code)).arg(message);
     }},
    {"identify", [] { return QString::number(scanidBIO(u"Sé"_qs)); }},
    {"enrol", [] { return QString::number(SaveNewTemplate(u"Sé"_qs)); }},
    {"identity",
     [] {
         const DeviceIdentity d = readDeviceIdentity();
         return QStringLiteral("%1 %2 %3 %4 %5 %6").arg(toInt(d.code)).arg(d.asked).arg(d.version, d.serialNumber, d.model, d.message);
     }},
    {"erase", [] { return QString::number(toInt(EraseAllTemplates())); }},
    {"message", [] { return errorMessageOf(RetCode::ERROR_NO_DEVICE); }},
};

// Every return code into every call of every operation: through the helper each operation makes
// the same calls in the same order and answers as in the program, and gives every buffer back.
TEST(ReaderFaultMatrix, everyCodeIntoEveryCall_answersThroughTheHelperAsInTheProgram)
{
    const auto outcomeOf = [](Way wayTaken, const WholeOperation& operation, const char* function, int code) {
        FakeReaderLibrary fake;
        ReaderWay way(wayTaken, fake.functions());
        fake.captures = {"T"};
        fake.ids = {1, 5};
        fake.templates = {{5, "S\xE9"}};
        fake.messages[code] = "mensagem \xE9 " + std::to_string(code);
        fake.answer(function, code);
        const QString outcome = operation.run();
        EXPECT_EQ(fake.outstanding(), 0) << operation.name << " " << function << " " << code;
        return outcome + " [" + QString::fromStdString(std::accumulate(fake.calls.begin(), fake.calls.end(), std::string(),
                                                                        [](std::string a, const std::string& b) { return a + b + ","; }))
               + "]";
    };
    const char* functions[] = {"Init", "Terminate", "CaptureImageAndTemplate", "GetTemplateIDs", "GetTemplate",
                               "MatchTemplates", "SaveTemplate", "DeleteAllTemplates", "GetDeviceInfo"};
    int compared = 0;
    for (const WholeOperation& operation : kOperations) {
        for (const char* function : functions) {
            for (int code = -21; code <= 3; ++code) {
                const QString inTheProgram = outcomeOf(Way::InTheProgram, operation, function, code);
                EXPECT_EQ(outcomeOf(Way::ThroughTheHelper, operation, function, code), inTheProgram)
                    << operation.name << " " << function << " " << code;
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 7 * 9 * 25);
}

// The helper ending (a crash in the library, killed, its pipe broken), as its server in this
// process makes it end: what the program sees, and what it says.
class HelperStops : public ::testing::Test {
protected:
    void SetUp() override
    {
        CIDBio::onLibraryStopped([this](const QString& notice) { notices << notice; });
    }
    void TearDown() override { CIDBio::onLibraryStopped({}); }

    static QString stopDuring(const char* operation)
    {
        return u"A biblioteca do leitor parou durante "_qs + QString::fromUtf8(operation)
               + u" (ended as the test said). Ela será carregada de novo na próxima operação do leitor."_qs;
    }
    static inline const QString kStoppedBetween
        = u"A biblioteca do leitor parou (ended as the test said). Ela será carregada de novo na próxima operação do leitor."_qs;

    FakeReaderLibrary fake;
    ReaderWay way{Way::ThroughTheHelper, fake.functions()};
    ServedInThisProcess& server = *way.server();
    QStringList notices;
};

TEST_F(HelperStops, duringAnIdentification_itIsUnfinishedAndTheNextOperationStartsItAgain)
{
    fake.ids = {1, 2, 3};
    fake.templates = {{1, "X"}, {2, "Y"}, {3, "A"}};
    server.endDuring("GetTemplate");
    EXPECT_EQ(scanidBIO("A"), kIdentifyUnfinished);
    // No further reads of a library that is gone, no Terminate for it either.
    EXPECT_EQ(fake.calls, (Calls{"Init", "GetTemplateIDs", "GetTemplate(1)"}));
    EXPECT_EQ(notices, QStringList{stopDuring("a identificação")});
    EXPECT_EQ(server.starts, 1);
    EXPECT_EQ(scanidBIO("A"), 3);
    EXPECT_EQ(server.starts, 2);
    EXPECT_EQ(notices.size(), 1);
    EXPECT_EQ(fake.calls.size(), 3u + 9u);
    EXPECT_EQ(fake.outstanding(), 0);
}

// Each operation cut by the helper's end answers as though the library had answered
// ERROR_IO_ON_HOST from its first call, with the notice as the text of that code.
TEST_F(HelperStops, duringEachOperation_itAnswersAsAStoppedLibraryAndSaysWhy)
{
    fake.captures = {"T"};
    server.endDuring("CaptureImageAndTemplate");
    RetCode code = RetCode::SUCCESS;
    QString message;
    EXPECT_EQ(RetornarDigital(code, message), QString());
    EXPECT_EQ(code, RetCode::SUCCESS); // as when Init fails: no capture's code
    EXPECT_EQ(message, u"Erro no leitor: "_qs + stopDuring("a captura"));
    EXPECT_EQ(fake.calls, (Calls{"Init", "CaptureImageAndTemplate"}));
    server.endDuring("GetDeviceInfo");
    const DeviceIdentity identity = readDeviceIdentity();
    EXPECT_EQ(identity.code, RetCode::ERROR_IO_ON_HOST);
    EXPECT_FALSE(identity.asked); // the texts it had are kept
    EXPECT_EQ(identity.message, stopDuring("a leitura dos dados do leitor"));
    server.endDuring("Init");
    EXPECT_EQ(VerificaLeitor(), RetCode::ERROR_IO_ON_HOST);
    server.endDuring("DeleteAllTemplates");
    EXPECT_EQ(EraseAllTemplates(), RetCode::ERROR_IO_ON_HOST);
    // Cut once the library had the template: the reader may hold it, which "not stored" would deny.
    server.endDuring("SaveTemplate");
    EXPECT_EQ(SaveNewTemplate("NEW"), kEnrolUnfinished);
    EXPECT_EQ(fake.saved, (std::map<std::int64_t, std::string>{{0, "NEW"}}));
    EXPECT_EQ(notices, (QStringList{stopDuring("a captura"), stopDuring("a leitura dos dados do leitor"),
                                    stopDuring("a verificação do leitor"), stopDuring("o apagamento das digitais"),
                                    stopDuring("o cadastro da digital")}));
    EXPECT_EQ(server.starts, 5);
    EXPECT_EQ(SaveNewTemplate("NEW"), 0);
    EXPECT_EQ(server.starts, 6);
    EXPECT_EQ(fake.outstanding(), 0); // the capture's template went back to the library
}

TEST_F(HelperStops, goneBetweenTwoOperations_isSaidOnceAndTheNextRunsOnANewOne)
{
    server.endNow();
    EXPECT_EQ(VerificaLeitor(), RetCode::SUCCESS);
    EXPECT_EQ(server.starts, 2);
    EXPECT_EQ(EraseAllTemplates(), RetCode::SUCCESS);
    server.endNow();
    EXPECT_EQ(EraseAllTemplates(), RetCode::SUCCESS);
    EXPECT_EQ(server.starts, 3);
    EXPECT_EQ(fake.calls, (Calls{"Init", "Terminate", "DeleteAllTemplates", "DeleteAllTemplates"}));
    EXPECT_EQ(notices, (QStringList{kStoppedBetween, kStoppedBetween}));
}

TEST_F(HelperStops, libraryThatNoLongerLoads_isSaidOnceUntilItLoadsAgain)
{
    const QString cannot = u"A biblioteca do leitor não pôde ser carregada de novo: Biblioteca do leitor não carregou: "_qs
                           u"served in this process (gone as the test said)"_qs;
    server.endNow();
    server.libraryGone(true);
    for (int attempt = 0; attempt < 2; ++attempt) {
        RetCode code = RetCode::SUCCESS;
        QString message;
        EXPECT_EQ(RetornarDigital(code, message), QString());
        EXPECT_EQ(message, u"Erro no leitor: "_qs + cannot);
        EXPECT_EQ(VerificaLeitor(), RetCode::ERROR_IO_ON_HOST);
        // No helper took the template: it is known not to be stored.
        EXPECT_EQ(SaveNewTemplate("NEW"), -1);
    }
    EXPECT_EQ(notices, (QStringList{kStoppedBetween, cannot}));
    EXPECT_EQ(server.starts, 1 + 6);
    server.libraryGone(false);
    EXPECT_EQ(VerificaLeitor(), RetCode::SUCCESS);
    EXPECT_EQ(fake.calls, (Calls{"Init", "Terminate"}));
    EXPECT_EQ(notices.size(), 2);
}

// A helper's start, the library's load, has a limit of its own; the operation's counts from its
// request, and is a limit on silence.
TEST_F(HelperStops, startHasALimitOfItsOwn_theOperationsCountsFromItsRequest)
{
    using namespace std::chrono_literals;
    way.served()->setLimits({60s, 20s, 300s, 240s});
    server.endNow();
    EXPECT_EQ(VerificaLeitor(), RetCode::SUCCESS);
    EXPECT_EQ(server.starts, 2);
    EXPECT_GT(server.startLimit, 290s);
    EXPECT_LE(server.startLimit, 300s);
    EXPECT_EQ(server.silenceLimit, 20s);
    EXPECT_EQ(server.wholeLimit, 20s);
    RetCode code = RetCode::SUCCESS;
    QString message;
    RetornarDigital(code, message);
    EXPECT_EQ(server.silenceLimit, 60s);
    EXPECT_EQ(server.wholeLimit, 60s);
    // Only an identification gives signs of life, and has a limit in all beside its silence's.
    scanidBIO(QStringLiteral("template"));
    EXPECT_EQ(server.silenceLimit, 20s);
    EXPECT_EQ(server.wholeLimit, 240s);
}

// An answer that is not one of its operation is the end of that helper.
TEST_F(HelperStops, answerOutsideTheWire_endsTheHelper)
{
    const auto reply = [](const std::function<void(cidbio_wire::Writer&)>& write) {
        cidbio_wire::Writer w;
        write(w);
        return w.finish().substr(sizeof(std::uint32_t));
    };
    const auto text = [](cidbio_wire::Writer& w, std::string_view t) { w.text(t); };
    struct Case {
        const char* name;
        std::string reply;
    };
    const Case info[] = {
        {"empty", ""},
        {"truncatedText", reply([&](auto& w) { w.number(CIDBIO_RetCode(0)); w.flag(true); text(w, "1.0"); w.flag(true); w.number(std::uint32_t(50)); })},
        {"flagNeitherZeroNorOne", reply([&](auto& w) { w.number(CIDBIO_RetCode(0)); w.number(std::uint8_t(2)); })},
        {"oneTextMissing", reply([&](auto& w) {
             w.number(CIDBIO_RetCode(0));
             w.flag(true);
             for (const char* t : {"1.0", "123", "iDBio"})
                 text(w, t);
         })},
        {"aTextAbsent", reply([&](auto& w) {
             w.number(CIDBIO_RetCode(0));
             w.flag(true);
             for (const char* t : {"1.0", "123", "iDBio"})
                 text(w, t);
             w.text(static_cast<const char*>(nullptr));
         })},
        {"aByteTooMany", reply([&](auto& w) {
             w.number(CIDBIO_RetCode(0));
             w.flag(true);
             for (const char* t : {"1.0", "123", "iDBio", ""})
                 text(w, t);
             w.number(std::uint8_t(0));
         })},
    };
    int cases = 0;
    for (const Case& c : info) {
        server.answerWith(c.reply);
        const DeviceIdentity identity = readDeviceIdentity();
        EXPECT_EQ(identity.code, RetCode::ERROR_IO_ON_HOST) << c.name;
        EXPECT_EQ(identity.version + identity.serialNumber + identity.model, "") << c.name;
        EXPECT_FALSE(server.running()) << c.name;
        ++cases;
    }
    const QString outside = u"A biblioteca do leitor parou durante a leitura dos dados do leitor (o programa auxiliar "_qs
                            u"respondeu fora do protocolo). Ela será carregada de novo na próxima operação do leitor."_qs;
    ASSERT_EQ(notices.size(), cases);
    EXPECT_EQ(notices.front(), outside);
    EXPECT_EQ(fake.outstanding(), 0);
}
