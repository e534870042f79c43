#include "app/UFormPrincipal.h"

#include "app/FingerPictures.h"
#include "app/SpinEdit.h"
#include "platform/HandlerGuard.h"
#include "platform/ProcessEnd.h"
#include "storage/CsvStore.h"
#include "storage/SafeWrite.h"
#include "storage/UConfigFile.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

namespace {

constexpr int kClientWidth = 320;
constexpr int kClientHeight = 348;

template <typename Widget>
Widget* make(QWidget* parent, const char* name, QRect geometry = {})
{
    auto* widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    if (!geometry.isNull())
        widget->setGeometry(geometry);
    return widget;
}

QLabel* makeLabel(QWidget* parent, const char* name, QPoint at, const QString& caption)
{
    auto* label = make<QLabel>(parent, name);
    label->setText(caption);
    label->move(at);
    label->adjustSize();
    return label;
}

QCheckBox* makeCheckBox(QWidget* parent, const char* name, QRect geometry, const QString& caption)
{
    auto* box = make<QCheckBox>(parent, name, geometry);
    box->setText(caption);
    // The caption laid out by the font's design widths, as the window was designed: full hinting
    // widens small text on some systems (Wine's GDI by some 10 %), and "Modo captura ao iniciar"
    // then runs under the seconds field beside it.
    QFont designWidths = box->font();
    designWidths.setHintingPreference(QFont::PreferVerticalHinting);
    box->setFont(designWidths);
    // A style with a wider indicator (Windows') would cut the caption at the design width.
    box->resize(std::max(geometry.width(), box->sizeHint().width()), geometry.height());
    return box;
}

} // namespace

TFormPrincipal::TFormPrincipal(FormServices services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                          | Qt::MSWindowsFixedSizeDialogHint),
      mServices(std::move(services)),
      uniGUISrv(mServices.http),
      mCsvBacklog(mServices.programDirectory),
      ListFingers(drawFingerPictures())
{
    setObjectName(QStringLiteral("FormPrincipal"));
    CIDBio::useFunctions(mServices.readerLibrary);
    // Told on the reader's thread; logged on the window's, before the operation's answer.
    CIDBio::onLibraryStopped([this](const QString& notice) {
        QMetaObject::invokeMethod(this, [this, notice] { AddLog(notice, false); });
    });
    createControls();
    // Until the settings are loaded, the controls hold the design's values, not the operator's: a
    // close before then (the system ending the program) leaves the file as it is.
    for (const auto& [key, text] : settingTexts())
        mUnloadedSettings.insert(key, text);
    createMenu();
    timerlimpa = new platform::Timer(1000, true, this);
    Redigitalizar = new platform::Timer(5000, false, this);
    timerlimpa->setObjectName(QStringLiteral("timerlimpa"));
    Redigitalizar->setObjectName(QStringLiteral("Redigitalizar"));
    bindHandlers();
    // The three shortcuts start their commands from anywhere in the window, an edit included.
    QCoreApplication::instance()->installEventFilter(this);
}

TFormPrincipal::~TFormPrincipal()
{
    // A call still running there uses the library's table and its notice.
    mReader.end();
    mServerCalls.end();
    CIDBio::onLibraryStopped({});
    CIDBio::useFunctions(nullptr);
}

void TFormPrincipal::createControls()
{
    setWindowTitle(QStringLiteral("Tactilumen"));
    setFixedSize(kClientWidth, kClientHeight);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    pgidBIO = make<QTabWidget>(this, "pgidBIO", {0, 0, 320, 275});
    TabSheet1 = make<QWidget>(nullptr, "TabSheet1");
    TabSheet2 = make<QWidget>(nullptr, "TabSheet2");
    pgidBIO->addTab(TabSheet1, QStringLiteral("idBIO"));
    pgidBIO->addTab(TabSheet2, QStringLiteral("LOG"));

    // Tab "idBIO": Panel2 on top, GroupBox1 at the bottom, GroupBox2 in between.
    auto* sheet = new QVBoxLayout(TabSheet1);
    sheet->setContentsMargins(0, 0, 0, 0);
    sheet->setSpacing(0);
    Panel2 = make<QFrame>(TabSheet1, "Panel2");
    Panel2->setFixedHeight(30);
    GroupBox2 = make<QGroupBox>(TabSheet1, "GroupBox2");
    GroupBox2->setTitle(QStringLiteral("Comandos"));
    GroupBox1 = make<QGroupBox>(TabSheet1, "GroupBox1");
    GroupBox1->setTitle(QStringLiteral("Via Post Http"));
    GroupBox1->setFixedHeight(106);
    sheet->addWidget(Panel2);
    sheet->addWidget(GroupBox2, 1);
    sheet->addWidget(GroupBox1);

    btnNewTemplate = make<QToolButton>(Panel2, "btnNewTemplate", {107, 0, 83, 25});
    btnNewTemplate->setText(QStringLiteral("Menu"));
    btnNewTemplate->setPopupMode(QToolButton::MenuButtonPopup);
    btnNewTemplate->setContextMenuPolicy(Qt::CustomContextMenu);

    chAutoCaptura = makeCheckBox(GroupBox2, "chAutoCaptura", {30, 22, 132, 17}, QStringLiteral("Modo captura ao iniciar"));
    spTemporizador = make<SpinEdit>(GroupBox2, "spTemporizador", {168, 20, 41, 22});
    spTemporizador->setLimits(1, 30);
    spTemporizador->setSpinValue(1);
    Label2 = makeLabel(GroupBox2, "Label2", {215, 29}, QStringLiteral("Tempo (s)"));
    chAddidBIO = makeCheckBox(GroupBox2, "chAddidBIO", {30, 45, 147, 17}, QStringLiteral("Adicionar digitais no idBIO"));
    chSaveCSV = makeCheckBox(GroupBox2, "chSaveCSV", {30, 68, 160, 17}, QStringLiteral("Salvar digitais em CSV local"));

    Label1 = makeLabel(GroupBox1, "Label1", {24, 19}, QStringLiteral("Servidor"));
    edServer = make<QLineEdit>(GroupBox1, "edServer", {24, 35, 185, 21});
    edServer->setText(kDefaultServer);
    Label3 = makeLabel(GroupBox1, "Label3", {224, 19}, QStringLiteral("Porta"));
    edPorta = make<QLineEdit>(GroupBox1, "edPorta", {223, 34, 35, 21});
    edPorta->setText(QStringLiteral("8077"));
    btnPost = make<QPushButton>(GroupBox1, "btnPost", {24, 62, 89, 25});
    btnPost->setText(QStringLiteral("POST Digital"));
    btnPost->setEnabled(false);
    chAutoPost = makeCheckBox(GroupBox1, "chAutoPost", {119, 66, 132, 17}, QStringLiteral("Auto Post no Servidor"));

    // Each field is named by its own label, not by its group's title.
    Label1->setBuddy(edServer);
    Label3->setBuddy(edPorta);
    Label2->setBuddy(spTemporizador);

    auto* logSheet = new QVBoxLayout(TabSheet2);
    logSheet->setContentsMargins(0, 0, 0, 0);
    idBIOLog = make<QPlainTextEdit>(TabSheet2, "idBIOLog");
    idBIOLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    idBIOLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    idBIOLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    idBIOLog->setPlainText(QStringLiteral("Log de comunicação com o dispositivo iDBio."));
    idBIOLog->setTabChangesFocus(true); // Tab moves on to the next control, as in the original
    logSheet->addWidget(idBIOLog);

    Panel1 = make<QFrame>(this, "Panel1", {0, 275, 320, 54});
    ImageStatus = make<QLabel>(Panel1, "ImageStatus", {13, 3, 53, 45});
    ImageStatus->setAlignment(Qt::AlignCenter);
    ImageStatus->setAttribute(Qt::WA_TranslucentBackground);
    lblstatus = make<QLabel>(Panel1, "lblstatus", {72, 16, 122, 16});
    QFont statusFont = font;
    statusFont.setPixelSize(13);
    lblstatus->setFont(statusFont);
    // The window paints on the button face, which would make every child's text ButtonText;
    // the label's colours are set on WindowText.
    lblstatus->setForegroundRole(QPalette::WindowText);
    lblstatus->setText(QStringLiteral("Aguarde ... iniciando."));

    StatusBar = make<QStatusBar>(this, "StatusBar", {0, 329, 320, 19});
    StatusBar->setSizeGripEnabled(false);
    const std::array<int, 2> widths{100, 200};
    const std::array<QString, 2> captions{QStringLiteral("Status"), QStringLiteral("idBIO")};
    for (int i = 0; i < 2; ++i) {
        StatusPanels[i] = new QLabel(captions[i], StatusBar);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        StatusPanels[i]->setFixedWidth(widths[i]);
        StatusBar->addWidget(StatusPanels[i]);
    }

    // The keyboard order of the original, container by container.
    const QList<QWidget*> order{pgidBIO, btnPost, edServer, edPorta, chAutoPost, chAutoCaptura,
                                spTemporizador, chAddidBIO, chSaveCSV, btnNewTemplate};
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
}

void TFormPrincipal::createMenu()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    const auto item = [this](const char* name, const QString& caption, const QKeySequence& shortcut) {
        QAction* action = PopupMenu1->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action); // so the shortcut works while the menu is closed
        return action;
    };
    CapturarDigital1 = item("CapturarDigital1", QStringLiteral("Capturar Digital"), QKeySequence(Qt::CTRL | Qt::Key_D));
    ApgarDigitaisnoidBIO1 = item("ApgarDigitaisnoidBIO1", QStringLiteral("Apagar Digitais no idBIO"), {});
    PostarnoServidor1 = item("PostarnoServidor1", QStringLiteral("Postar no Servidor"), QKeySequence(Qt::CTRL | Qt::Key_P));
    Status1 = item("Status1", QStringLiteral("Status do idBIO"), {});
    N1 = PopupMenu1->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    Fechar1 = item("Fechar1", QStringLiteral("Fechar"), QKeySequence(Qt::CTRL | Qt::Key_X));

    btnNewTemplate->setMenu(PopupMenu1);
    connect(btnNewTemplate, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(btnNewTemplate->mapToGlobal(at)); });
}

template <typename Sender, typename Signal>
void TFormPrincipal::bind(Sender* sender, Signal signal, Handler handler)
{
    connect(sender, signal, this, [this, handler] {
        runHandler(handler);
        runHeldCommands(); // a tick's pass may have held one back
    });
}

template <typename Sender, typename Signal>
void TFormPrincipal::bindCommand(Sender* sender, Signal signal, Handler command)
{
    // Queued: whoever asked (a screen reader's action call) has its answer before the command runs.
    connect(sender, signal, this, [this, command] { runCommand(command, Turn::Asked); }, Qt::QueuedConnection);
}

void TFormPrincipal::runCommand(Handler command, Turn turn)
{
    if (mClosing || mEndingWithoutBox) {
        mHeldCommands.clear();
        return;
    }
    // During a pass or a post, a command asked for does what a key pressed then does: nothing.
    if (mOperationRunning && !mHoldingCommands && turn == Turn::Asked)
        return;
    // During a reader command or the start-up it waits; and so it does behind the held ones.
    if (mOperationRunning || (turn == Turn::Asked && !mHeldCommands.empty())) {
        if (turn == Turn::Asked)
            mHeldCommands.push_back(command);
        else
            mHeldCommands.push_front(command); // a pass of continuous capture came first
        runHeldCommands();
        return;
    }
    runHandler(command);
    runHeldCommands();
}

void TFormPrincipal::runHandler(Handler handler)
{
    // The error box of a handler that failed outlives the handler's own operation: until it is
    // answered, what is asked meanwhile is held, and a close waits, as during a reader command.
    std::optional<Operation> errorBox;
    platform::runGuarded(*mServices.dialogs, [&] {
        try {
            (this->*handler)();
        } catch (...) {
            errorBox.emplace(*this, Operation::Meanwhile::CommandsHeld);
            throw;
        }
    });
}

void TFormPrincipal::runHeldCommands()
{
    if (mClosing || mEndingWithoutBox) {
        mHeldCommands.clear();
        return;
    }
    // One at a time: the next is sent for once the one before it, and its boxes, are over.
    if (mHeldCommands.empty() || mHeldCommandDue || mOperationRunning)
        return;
    mHeldCommandDue = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            mHeldCommandDue = false;
            if (mHeldCommands.empty())
                return;
            const Handler next = mHeldCommands.front();
            mHeldCommands.pop_front();
            runCommand(next, Turn::Held);
        },
        Qt::QueuedConnection);
}

TFormPrincipal::Operation::Operation(TFormPrincipal& window, Meanwhile meanwhile)
    : mWindow(window), mMarks(!window.mOperationRunning)
{
    if (!mMarks)
        return;
    mWindow.mOperationRunning = true;
    mWindow.mHoldingCommands = meanwhile == Meanwhile::CommandsHeld;
}

TFormPrincipal::Operation::~Operation()
{
    if (!mMarks)
        return;
    mWindow.mOperationRunning = false;
    mWindow.mHoldingCommands = false;
    // A close during the start-up happens once the window's show is over (see showEvent).
    if (!mWindow.mShowing && std::exchange(mWindow.mCloseAfterOperation, false))
        mWindow.close();
}

void TFormPrincipal::bindHandlers()
{
    // Typing changes the text; the arrows, the wheel and the accessibility layer change the value,
    // and the widget then updates its text silently.
    bind(spTemporizador->textField(), &QLineEdit::textChanged, &TFormPrincipal::spTemporizadorChange);
    bind(spTemporizador, &QSpinBox::valueChanged, &TFormPrincipal::spTemporizadorChange);
    bind(timerlimpa, &platform::Timer::timeout, &TFormPrincipal::timerlimpaTimer);
    bind(Redigitalizar, &platform::Timer::timeout, &TFormPrincipal::RedigitalizarTimer);
    bindCommand(btnPost, &QPushButton::clicked, &TFormPrincipal::btnPostClick);
    bindCommand(CapturarDigital1, &QAction::triggered, &TFormPrincipal::CapturarDigital1Click);
    bindCommand(ApgarDigitaisnoidBIO1, &QAction::triggered, &TFormPrincipal::ApgarDigitaisnoidBIO1Click);
    bindCommand(PostarnoServidor1, &QAction::triggered, &TFormPrincipal::PostarnoServidor1Click);
    bindCommand(Status1, &QAction::triggered, &TFormPrincipal::Status1Click);
    // Not a command of the reader or the server: the close decides itself what it waits for. From
    // the event loop too, as the close may ask with a box.
    connect(Fechar1, &QAction::triggered, this,
            [this] { platform::runGuarded(*mServices.dialogs, [this] { Fechar1Click(); }); }, Qt::QueuedConnection);
}

bool TFormPrincipal::eventFilter(QObject* watched, QEvent* event)
{
    // While "Menu" is disabled (a capture runs) its menu cannot be opened, nor its shortcuts used.
    if (watched == btnNewTemplate && event->type() == QEvent::EnabledChange) {
        for (QAction* action : PopupMenu1->actions())
            action->setEnabled(btnNewTemplate->isEnabled());
    }
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        const QAction* command = commandOfShortcut(QKeySequence(static_cast<QKeyEvent*>(event)->keyCombination()));
        if (command && widget && widget->window() == this) {
            // An edit would take Ctrl+X as "cut"; here the window's shortcut wins.
            if (event->type() == QEvent::ShortcutOverride) {
                event->ignore();
                return true;
            }
            // A disabled command's key reaches the edit as a key press: during a capture Ctrl+X
            // would cut the server text, which the close then saves. The key does nothing.
            if (!command->isEnabled())
                return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

const QAction* TFormPrincipal::commandOfShortcut(const QKeySequence& pressed) const
{
    for (const QAction* command : {CapturarDigital1, PostarnoServidor1, Fechar1}) {
        if (pressed == command->shortcut())
            return command;
    }
    return nullptr;
}

void TFormPrincipal::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (mShown)
        return;
    mShown = true;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    {
        // The start-up's error box, if any, is part of it.
        mShowing = true;
        const auto shown = qScopeGuard([this] { mShowing = false; });
        const Operation startUp(*this, Operation::Meanwhile::CommandsHeld);
        platform::runGuarded(*mServices.dialogs, [this] { FormShow(); });
    }
    // Asked for during the start-up: Qt maps the window once its show handler returns, closed or
    // not, and before the event loop runs a close would end nothing. From the loop, the close
    // ends the program as any close does.
    if (std::exchange(mCloseAfterOperation, false)) {
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    runHeldCommands();
}

void TFormPrincipal::closeEvent(QCloseEvent* event)
{
    if (mOperationRunning && !mEndingWithoutBox) {
        // The reading under way (or the post, the reader command, the start-up) is the
        // operator's: it finishes, its post included, and then the window closes. Nothing new
        // starts meanwhile, and the settings are saved already.
        mCloseAfterOperation = true;
        platform::runGuarded(*mServices.dialogs, [this] { stopForClose(); SaveConfig(); });
        event->ignore();
        return;
    }
    platform::runGuarded(*mServices.dialogs, [this] { FormClose(); });
    event->accept();
}

QString TFormPrincipal::panelText(int panel) const { return StatusPanels.at(std::size_t(panel))->text(); }

void TFormPrincipal::setPanelText(int panel, const QString& text) { StatusPanels.at(std::size_t(panel))->setText(text); }

void TFormPrincipal::setLabelStatus(const QColor& colour, const QString& caption)
{
    QPalette palette = lblstatus->palette();
    palette.setColor(QPalette::WindowText, colour);
    lblstatus->setPalette(palette);
    setLabelCaption(caption);
}

void TFormPrincipal::setLabelCaption(const QString& caption)
{
    // The label sizes itself to its caption, as the original's does.
    lblstatus->setText(caption);
    lblstatus->resize(std::max(122, lblstatus->sizeHint().width()), lblstatus->height());
}

void TFormPrincipal::handleMessages() { QCoreApplication::processEvents(); }

void TFormPrincipal::AddLog(const QString& mText, bool mClear)
{
    if (mClear)
        idBIOLog->clear();
    QString text = mText;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    idBIOLog->appendPlainText(mServices.formats.logStamp(mServices.clock->now()) + QLatin1String(" - ") + text);
}

void TFormPrincipal::ReadingStatus(int pimage)
{
    ImageStatus->clear();
    // At the screen's own scale (125 %, 150 %), so that the picture is not blown up blurred.
    const qreal ratio = ImageStatus->devicePixelRatioF();
    if (ListFingers[0].devicePixelRatio() != ratio)
        ListFingers = drawFingerPictures(ratio);
    QPixmap canvas(ImageStatus->size() * ratio);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.drawPixmap(0, 0, ListFingers.at(std::size_t(pimage)));
    }
    ImageStatus->setPixmap(canvas);
    ImageStatus->setAccessibleName(statusPictureName(pimage));
    ImageStatus->repaint();
    handleMessages();
}

void TFormPrincipal::FormShow()
{
    mLeituras = 0;
    storage::recoverInterruptedReplace(mServices.programDirectory + pConfigFileName);
    for (const QString& file : mCsvBacklog.files())
        storage::recoverInterruptedReplace(file);
    // Readings kept at an earlier run go into idbio.csv before anything else can be written.
    const CsvBacklog::Outcome keptAtStart = mCsvBacklog.flush();
    const auto logKeptAtStart = [&] {
        LogKeptReadings(keptAtStart);
        if (keptAtStart.keptWritten == 0 && keptAtStart.stillKept > 0)
            AddLog(QStringLiteral("Leituras guardadas em ") + pKeptCSVfilename + QStringLiteral(": ")
                       + QString::number(keptAtStart.stillKept),
                   false);
    };
    try {
        LoadConfig();
    } catch (...) {
        logKeptAtStart(); // a setting that does not convert ends the start-up before the report
        throw;
    }
    GetBioIDInfo(); // its report empties the log first
    logKeptAtStart();
    setLabelStatus(QColor(0, 0, 255), QStringLiteral("Inicializando... aguarde !"));
    ReadingStatus(pReaderror);
    Redigitalizar->setInterval(platform::intervalOfSeconds(spTemporizador->spinValue()));
    if (!chAutoCaptura->isChecked()) {
        setLabelCaption(QStringLiteral("StandBy... "));
        return;
    }
    if (mClosing) // the window closes once the start-up is over: it arms no capture
        return;
    if (VerificaStatusidBIO()) {
        handleMessages();
        if (!mClosing) // nor once a close came during the check
            Redigitalizar->setEnabled(true);
    }
}

void TFormPrincipal::FormClose()
{
    stopForClose();
    SaveConfig();
    SaveKeptReadings();
}

void TFormPrincipal::stopForClose()
{
    // Nothing may start once the close has begun: no timer ticks behind the close's box, and a
    // reading taken after the saves would miss them.
    mClosing = true;
    Redigitalizar->setEnabled(false);
    timerlimpa->setEnabled(false);
}

void TFormPrincipal::SaveAtSessionEnd()
{
    SaveConfig();
    mCsvBacklog.flush();
}

void TFormPrincipal::EndWithoutBox()
{
    mEndingWithoutBox = true;
    // A capture may wait for its finger for many seconds, a post for its server: neither is waited for.
    mReader.abandon();
    mServerCalls.abandon();
    uniGUISrv.abandon();
    platform::markProgramEnding();
    if (!mClosing && !mShowing && isVisible())
        close();
    if (!mClosing)
        FormClose(); // the start-up runs, or the window took no close event: it saves all the same
    // Ends a box's own loop as well as the program's; before the program's has begun, main sees
    // endRequested() and does not start it.
    QCoreApplication::exit(0);
}

void TFormPrincipal::spTemporizadorChange() { Redigitalizar->setInterval(platform::intervalOfSeconds(spTemporizador->spinValue())); }

void TFormPrincipal::timerlimpaTimer()
{
    setPanelText(1, QStringLiteral("idBIO: ") + serialNumber);
    timerlimpa->setEnabled(false);
    pgidBIO->setCurrentIndex(0);
}

void TFormPrincipal::CapturarDigital1Click() { ReadFingerPrint(); }

void TFormPrincipal::Fechar1Click() { close(); }
