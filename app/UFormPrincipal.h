#pragma once

#include "app/FormServices.h"
#include "app/PostUrl.h"
#include "platform/CallThread.h"
#include "platform/Timer.h"
#include "reader/ControliD.h"
#include "reader/ReaderThread.h"
#include "storage/CsvBacklog.h"

#include <QHash>
#include <QPixmap>
#include <QWidget>

#include <array>
#include <deque>
#include <memory>

class QAction;
class QCheckBox;
class QFrame;
class QGroupBox;
class QKeySequence;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QToolButton;
class SpinEdit;

// The status pictures of ListFingers.
constexpr int pNoRead = 0;
constexpr int pReadOk = 1;
constexpr int pReaderror = 2;

// The program's one window: the settings controls, the capture cycle, the reader's status and
// maintenance commands, the log and the status display.
class TFormPrincipal : public QWidget {
public:
    explicit TFormPrincipal(FormServices services = {}, QWidget* parent = nullptr);
    ~TFormPrincipal() override;

    // Shared state of the window's commands.
    QString sLastRead;     // template of the latest capture; empty after a failed one
    QString version;       // reader identity, from the last identity read
    QString serialNumber;
    QString model;
    RetCode Ret = RetCode::SUCCESS; // the latest reader call of the status commands
    std::unique_ptr<CIDBio> bio;
    int midBio = 0;        // the reader ID of sLastRead, sent with a post
    int mLeituras = 0;     // captures that returned a template since the window was shown

    platform::Timer* timerlimpa = nullptr;
    platform::Timer* Redigitalizar = nullptr;

    // Services of the window.
    void AddLog(const QString& mText, bool mClear);
    void ReadingStatus(int pimage);

    // The capture cycle.
    void ReadFingerPrint();
    void RedigitalizarAgora();

    // Reader status and maintenance.
    QString DadosLeitor();
    void GetBioIDInfo();
    bool VerificaStatusidBIO();

    // Settings and the local CSV store.
    void LoadConfig();
    void SaveConfig();
    // The seven settings as saved, in the order of loading and saving.
    QList<std::pair<QString, QString>> settingTexts() const;
    QString textOfSetting(const QString& key) const;
    bool SaveAsCsv(const QString& mIDBio, const QString& mID, const QString& mTemplate);
    // At close: the readings still kept from idbio.csv are tried once more, and a box tells how
    // many stay kept for the next start, and how many could not be kept on the disk either.
    void SaveKeptReadings();
    void LogKeptReadings(const CsvBacklog::Outcome& outcome);

    // Posting the last template.
    void PostTemplate();

    // Event handlers.
    void FormShow();
    void FormClose();
    // Windows is ending the session and may end the process as soon as its message returns:
    // what the close keeps is saved now, with no box that would hold the shutdown.
    void SaveAtSessionEnd();
    // The system ends the program (the session's end, a signal): the close, with no box, at any
    // moment; a box open meanwhile goes, and so does the message loop.
    void EndWithoutBox();
    // Whether the system asked the program to end: the start-up may already have been ended.
    bool endRequested() const { return mEndingWithoutBox; }
    // A reader or server call still runs: one the end abandoned, which the process must not wait for.
    bool callUnderWay() const { return mReader.busy() || mServerCalls.busy(); }
    void spTemporizadorChange();
    void timerlimpaTimer();
    void RedigitalizarTimer();
    void btnPostClick();
    void CapturarDigital1Click();
    void ApgarDigitaisnoidBIO1Click();
    void PostarnoServidor1Click();
    void Status1Click();
    void Fechar1Click();

    // The two panels of the status bar.
    QString panelText(int panel) const;
    void setPanelText(int panel, const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void createMenu();
    void bindHandlers();
    void stopForClose();
    void postByHand();
    void setLabelStatus(const QColor& colour, const QString& caption);
    void setLabelCaption(const QString& caption);
    void handleMessages();
    // The menu command whose shortcut this is, if any.
    const QAction* commandOfShortcut(const QKeySequence& pressed) const;
    using Handler = void (TFormPrincipal::*)();
    template <typename Sender, typename Signal>
    void bind(Sender* sender, Signal signal, Handler handler);
    // A command that works the reader or the server, asked for by a key, a click or the
    // accessibility layer. It runs from the event loop, after what asked for it has returned (a
    // screen reader waits for its action's answer). The one rule for all of them: during a pass
    // or a post it does nothing, as a key pressed then does; during a reader command (its boxes
    // included) or the start-up it is held, and the held commands run after it, in the order
    // asked, each as its own operation once the one before it is over; none once the close has
    // begun. The accessibility layer's actions reach the window during a wait, where keys and
    // clicks wait for its end.
    template <typename Sender, typename Signal>
    void bindCommand(Sender* sender, Signal signal, Handler command);
    enum class Turn { Asked, Held };
    void runCommand(Handler command, Turn turn);
    // Runs a handler; an error that ends it shows its box as part of an operation.
    void runHandler(Handler handler);
    // The next held command, from the event loop, once no operation runs.
    void runHeldCommands();

    // The window's one reader or server operation (a pass, a post asked for by hand, a reader
    // command): made while none runs, it marks one until it goes, and then a close that came
    // meanwhile happens.
    class Operation {
    public:
        enum class Meanwhile { CommandsDropped, CommandsHeld };
        Operation(TFormPrincipal& window, Meanwhile meanwhile);
        ~Operation();
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;

    private:
        TFormPrincipal& mWindow;
        bool mMarks;
    };

    FormServices mServices;
    platform::HttpClient uniGUISrv;
    // The reader's operations and the post wait there, and the window answers meanwhile.
    ReaderThread mReader;
    platform::CallThread mServerCalls{QStringLiteral("post"), platform::CallThread::Lifetime::Process};
    CsvBacklog mCsvBacklog;
    // Settings the loading did not set, with the text their control held when it ended.
    QHash<QString, QString> mUnloadedSettings;
    bool mShown = false;
    bool mShowing = false;          // the start-up runs, inside the window's show
    bool mOperationRunning = false; // see Operation
    bool mHoldingCommands = false;  // the operation under way holds the commands asked for
    bool mCloseAfterOperation = false; // a close came during one: the window closes once it is done
    std::deque<Handler> mHeldCommands;
    bool mHeldCommandDue = false;   // the next held command is on its way from the event loop
    bool mClosing = false;          // the close has begun: no capture or post starts any more
    bool mEndingWithoutBox = false; // nobody may be there to answer a box
    std::array<QPixmap, 3> ListFingers;

    QTabWidget* pgidBIO = nullptr;
    QWidget* TabSheet1 = nullptr;
    QFrame* Panel2 = nullptr;
    QToolButton* btnNewTemplate = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QCheckBox* chAutoCaptura = nullptr;
    SpinEdit* spTemporizador = nullptr;
    QLabel* Label2 = nullptr;
    QCheckBox* chAddidBIO = nullptr;
    QCheckBox* chSaveCSV = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* edServer = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* edPorta = nullptr;
    QPushButton* btnPost = nullptr;
    QCheckBox* chAutoPost = nullptr;
    QWidget* TabSheet2 = nullptr;
    QPlainTextEdit* idBIOLog = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* ImageStatus = nullptr;
    QLabel* lblstatus = nullptr;
    QStatusBar* StatusBar = nullptr;
    std::array<QLabel*, 2> StatusPanels{};

    QMenu* PopupMenu1 = nullptr;
    QAction* CapturarDigital1 = nullptr;
    QAction* ApgarDigitaisnoidBIO1 = nullptr;
    QAction* PostarnoServidor1 = nullptr;
    QAction* Status1 = nullptr;
    QAction* N1 = nullptr;
    QAction* Fechar1 = nullptr;
};

// The window's design value of the server field: the local machine by its loopback name.
inline const QString kDefaultServer = QStringLiteral("http://localhost");
