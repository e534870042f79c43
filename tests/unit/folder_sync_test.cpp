// A folder's fsync as file systems answer it: some cannot sync a folder at all (EINVAL,
// EOPNOTSUPP), which leaves nothing more to do; a failure of the disk (EIO) is one. This program
// takes fsync over from the system to give those answers for folders.
#include "platform/DurableFile.h"
#include "storage/CsvBacklog.h"
#include "storage/UConfigFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int gFolderSyncError = 0; // what a folder's fsync answers; 0: the system's own answer

} // namespace

// Every fsync of this program, the code under test's among them, comes here.
extern "C" int fsync(int fd)
{
    struct stat info {};
    if (gFolderSyncError != 0 && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = gFolderSyncError;
        return -1;
    }
    return int(::syscall(SYS_fsync, fd));
}

namespace {

// Answers of a file system that cannot sync a folder: not a failure.
struct Answer {
    const char* name;
    int error;
};

const Answer kCannotSyncFolders[] = {{"EINVAL", EINVAL}, {"EOPNOTSUPP", EOPNOTSUPP}};

// A test's folder, its folder fsync answering `error`.
class AnsweredFolder {
public:
    explicit AnsweredFolder(int error) { gFolderSyncError = error; }
    ~AnsweredFolder() { gFolderSyncError = 0; }
    AnsweredFolder(const AnsweredFolder&) = delete;
    AnsweredFolder& operator=(const AnsweredFolder&) = delete;

    QString dir() const { return folder.path() + '/'; }
    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile f(dir() + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
        f.write(bytes);
    }
    QByteArray read(const QString& name) const
    {
        QFile f(dir() + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QStringList files() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden); }

private:
    QTemporaryDir folder;
};

class FolderThatCannotSync : public ::testing::TestWithParam<Answer> {
protected:
    AnsweredFolder folder{GetParam().error};
};

void PrintTo(const Answer& answer, std::ostream* out) { *out << answer.name; }
std::string answerName(const ::testing::TestParamInfo<Answer>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Answers, FolderThatCannotSync, ::testing::ValuesIn(kCannotSyncFolders), answerName);

const QByteArray kCsvHeader = "'IDBIO_SERIAL';'ID';'TEMPLATE';'DATE';'TIME'\r\n";

} // namespace

TEST_P(FolderThatCannotSync, moveOver_isDone)
{
    folder.write("new", "B");
    folder.write("old", "A");
    EXPECT_EQ(platform::moveOver(folder.dir() + "new", folder.dir() + "old"), platform::MoveOutcome::Moved);
    EXPECT_TRUE(platform::syncFolderOf(folder.dir() + "old"));
    EXPECT_EQ(folder.read("old"), "B");
    EXPECT_EQ(folder.files(), QStringList{"old"});
}

// The settings file takes the new settings, and no copy of the save stays behind.
TEST_P(FolderThatCannotSync, settingsSave_replacesConfigCfg)
{
    folder.write("Config.cfg", "edPorta: 1\r\n");
    writeConfigFile(folder.dir(), "edPorta:", "2");
    EXPECT_EQ(folder.read("Config.cfg"), "edPorta: 2\r\n");
    EXPECT_EQ(folder.files(), QStringList{"Config.cfg"});
}

// Kept readings written into idbio.csv: the kept file goes.
TEST_P(FolderThatCannotSync, keptReadingsWrittenBack_removeTheKeptFile)
{
    const QByteArray kept = "'S';'0';'K1';'D';'H'\r\n";
    folder.write("idbio-guardadas.csv", kCsvHeader + kept);
    const CsvBacklog::Outcome outcome = CsvBacklog(folder.dir()).flush();
    EXPECT_EQ(outcome.keptWritten, 1);
    EXPECT_EQ(outcome.stillKept, 0);
    EXPECT_EQ(folder.read("idbio.csv"), kCsvHeader + kept);
    EXPECT_EQ(folder.files(), QStringList{"idbio.csv"});
}

// A disk that fails to take the folder: the move is not known to be on the disk, and a save of
// the settings keeps the old ones.
TEST(FolderThatFails, moveOverFailsAndTheOldSettingsStay)
{
    const AnsweredFolder folder(EIO);
    folder.write("new", "B");
    folder.write("old", "A");
    EXPECT_EQ(platform::moveOver(folder.dir() + "new", folder.dir() + "old"), platform::MoveOutcome::Failed);
    EXPECT_FALSE(platform::syncFolderOf(folder.dir() + "old"));
    folder.write("Config.cfg", "edPorta: 1\r\n");
    writeConfigFile(folder.dir(), "edPorta:", "2");
    EXPECT_EQ(folder.read("Config.cfg"), "edPorta: 1\r\n");
}
