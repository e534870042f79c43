// The window itself: its controls, shortcuts, log, pictures, timers, start-up and close.
#include "FormFixture.h"

#include "app/FingerPictures.h"

#include <QAccessible>
#include <QApplication>

#include <functional>
#include <optional>

#if defined(_WIN32)
#include <windows.h>
#endif
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

class Window : public FormFixture {};

TEST_F(Window, controls_matchTheDesign)
{
    start();
    EXPECT_EQ(form->windowTitle(), "Tactilumen");
    EXPECT_EQ(form->size(), QSize(320, 348));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowCloseButtonHint);

    struct Control {
        const char* name;
        const char* kind;
        const char* container;
        QRect geometry; // null: laid out by its container
        QString caption;
        bool enabled;
    };
    const Control controls[] = {
        {"pgidBIO", "QTabWidget", "FormPrincipal", {0, 0, 320, 275}, "", true},
        {"Panel2", "QFrame", "TabSheet1", {}, "", true},
        {"btnNewTemplate", "QToolButton", "Panel2", {107, 0, 83, 25}, "Menu", true},
        {"GroupBox2", "QGroupBox", "TabSheet1", {}, "Comandos", true},
        {"chAutoCaptura", "QCheckBox", "GroupBox2", {30, 22, 132, 17}, "Modo captura ao iniciar", true},
        {"spTemporizador", "QSpinBox", "GroupBox2", {168, 20, 41, 22}, "", true},
        {"Label2", "QLabel", "GroupBox2", {}, "Tempo (s)", true},
        {"chAddidBIO", "QCheckBox", "GroupBox2", {30, 45, 147, 17}, "Adicionar digitais no idBIO", true},
        {"chSaveCSV", "QCheckBox", "GroupBox2", {30, 68, 160, 17}, "Salvar digitais em CSV local", true},
        {"GroupBox1", "QGroupBox", "TabSheet1", {}, "Via Post Http", true},
        {"Label1", "QLabel", "GroupBox1", {}, "Servidor", true},
        {"edServer", "QLineEdit", "GroupBox1", {24, 35, 185, 21}, "http://localhost", true},
        {"Label3", "QLabel", "GroupBox1", {}, "Porta", true},
        {"edPorta", "QLineEdit", "GroupBox1", {223, 34, 35, 21}, "8077", true},
        {"btnPost", "QPushButton", "GroupBox1", {24, 62, 89, 25}, "POST Digital", false},
        {"chAutoPost", "QCheckBox", "GroupBox1", {119, 66, 132, 17}, "Auto Post no Servidor", true},
        {"idBIOLog", "QPlainTextEdit", "TabSheet2", {}, "", true},
        {"Panel1", "QFrame", "FormPrincipal", {0, 275, 320, 54}, "", true},
        {"ImageStatus", "QLabel", "Panel1", {13, 3, 53, 45}, "", true},
        {"lblstatus", "QLabel", "Panel1", {}, "", true}, // grows with its caption
        {"StatusBar", "QStatusBar", "FormPrincipal", {0, 329, 320, 19}, "", true},
    };
    for (const Control& c : controls) {
        auto* widget = child<QWidget>(c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), c.kind) << c.name;
        EXPECT_EQ(widget->parentWidget()->objectName(), c.container) << c.name;
        if (qobject_cast<QCheckBox*>(widget)) {
            // A check box grows where the style needs more room for its caption.
            EXPECT_EQ(widget->pos(), c.geometry.topLeft()) << c.name;
            EXPECT_EQ(widget->height(), c.geometry.height()) << c.name;
            EXPECT_GE(widget->width(), std::max(c.geometry.width(), widget->sizeHint().width())) << c.name;
        } else if (!c.geometry.isNull()) {
            EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
        }
        if (!c.caption.isEmpty()) {
            QString caption;
            if (auto* b = qobject_cast<QAbstractButton*>(widget))
                caption = b->text();
            else if (auto* g = qobject_cast<QGroupBox*>(widget))
                caption = g->title();
            else if (auto* l = qobject_cast<QLabel*>(widget))
                caption = l->text();
            else if (auto* e = qobject_cast<QLineEdit*>(widget))
                caption = e->text();
            EXPECT_EQ(caption, c.caption) << c.name;
        }
        EXPECT_EQ(widget->isEnabled(), c.enabled) << c.name;
    }
    EXPECT_EQ(child<QWidget>("lblstatus")->pos(), QPoint(72, 16));
    EXPECT_EQ(child<QWidget>("lblstatus")->height(), 16);
    // The three sections of the "idBIO" tab.
    EXPECT_EQ(child<QWidget>("Panel2")->height(), 30);
    EXPECT_EQ(child<QWidget>("GroupBox1")->height(), 106);
    auto* tabs = child<QTabWidget>("pgidBIO");
    EXPECT_EQ(tabs->tabText(0), "idBIO");
    EXPECT_EQ(tabs->tabText(1), "LOG");
    EXPECT_EQ(child<QWidget>("StatusPanel0")->width(), 100);
    EXPECT_EQ(child<QWidget>("StatusPanel1")->width(), 200);
    auto* spin = child<QSpinBox>("spTemporizador");
    EXPECT_EQ(spin->text(), "5"); // the first run's default

    const QStringList menu{"Capturar Digital", "Apagar Digitais no idBIO", "Postar no Servidor", "Status do idBIO", "",
                           "Fechar"};
    const QStringList shortcuts{"Ctrl+D", "", "Ctrl+P", "", "", "Ctrl+X"};
    auto* popup = child<QMenu>("PopupMenu1");
    ASSERT_EQ(popup->actions().size(), menu.size());
    for (int i = 0; i < menu.size(); ++i) {
        EXPECT_EQ(popup->actions()[i]->text(), menu[i]);
        EXPECT_EQ(popup->actions()[i]->shortcut().toString(), shortcuts[i]);
    }
    EXPECT_TRUE(popup->actions()[4]->isSeparator());
    EXPECT_EQ(child<QToolButton>("btnNewTemplate")->menu(), popup);
}

// Under each style, the system's own (windowsvista on Windows) among them, every check box shows
// its whole caption without running under the control beside it, and stays at its design place.
TEST_F(Window, checkBoxCaptions_fitUnderEveryStyle)
{
    const QString systemStyle = QApplication::style()->name();
    for (const QString& styleName : {systemStyle, QStringLiteral("Windows"), QStringLiteral("Fusion")}) {
        QApplication::setStyle(styleName);
        start();
        // Where each caption's last letter ends, in its parent's coordinates.
        const auto captionEnd = [&](QCheckBox* box) {
            QStyleOptionButton option;
            option.initFrom(box);
            option.text = box->text();
            const QRect contents = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
            EXPECT_GE(contents.width(), box->fontMetrics().horizontalAdvance(box->text()))
                << box->objectName().toStdString() << " under " << styleName.toStdString();
            return box->x() + contents.x() + box->fontMetrics().horizontalAdvance(box->text());
        };
        for (const char* name : {"chAddidBIO", "chSaveCSV", "chAutoPost"})
            captionEnd(child<QCheckBox>(name));
        // The seconds field follows "Modo captura ao iniciar" on its row.
        EXPECT_LE(captionEnd(child<QCheckBox>("chAutoCaptura")), child<QWidget>("spTemporizador")->x())
            << styleName.toStdString();
        EXPECT_EQ(child<QCheckBox>("chAutoCaptura")->pos(), QPoint(30, 22)) << styleName.toStdString();
        form.reset();
    }
    QApplication::setStyle(systemStyle);
}

TEST_F(Window, tabOrder_followsTheContainers)
{
    start();
    const QStringList expected{"btnPost", "edServer", "edPorta", "chAutoPost", "chAutoCaptura", "spTemporizador",
                               "chAddidBIO", "chSaveCSV", "btnNewTemplate"};
    QWidget* w = child<QWidget>("pgidBIO");
    QStringList order;
    for (int guard = 0; order.size() < expected.size() && guard < 200; ++guard) {
        w = w->nextInFocusChain();
        if (expected.contains(w->objectName()))
            order << w->objectName();
    }
    EXPECT_EQ(order, expected);
}

// With the "LOG" tab showing, Tab and Shift+Tab pass through the log and type nothing into it.
TEST_F(Window, tabInTheLog_movesTheFocusOn)
{
    start();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    auto* tabs = child<QTabWidget>("pgidBIO");
    auto* log = child<QPlainTextEdit>("idBIOLog");
    tabs->setCurrentIndex(1);
    const QString before = log->toPlainText();
    QWidget* tabBar = tabs->tabBar();
    tabBar->setFocus();
    const std::pair<Qt::KeyboardModifiers, QWidget*> steps[] = {
        {Qt::NoModifier, log}, {Qt::NoModifier, tabBar}, {Qt::ShiftModifier, log}, {Qt::ShiftModifier, tabBar}};
    for (const auto& [modifiers, next] : steps) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
        EXPECT_EQ(QApplication::focusWidget(), next) << QApplication::focusWidget()->objectName().toStdString();
    }
    EXPECT_EQ(log->toPlainText(), before);
}

// What a screen reader says for each control: its caption, or the label tied to it.
TEST_F(Window, accessibleNames_comeFromEachControlsOwnCaptionOrLabel)
{
    start();
    const std::pair<const char*, QString> names[] = {
        {"btnNewTemplate", "Menu"},
        {"GroupBox2", "Comandos"},
        {"chAutoCaptura", "Modo captura ao iniciar"},
        {"spTemporizador", "Tempo (s)"},
        {"chAddidBIO", "Adicionar digitais no idBIO"},
        {"chSaveCSV", "Salvar digitais em CSV local"},
        {"GroupBox1", "Via Post Http"},
        {"edServer", "Servidor"},
        {"edPorta", "Porta"},
        {"btnPost", "POST Digital"},
        {"chAutoPost", "Auto Post no Servidor"},
        {"lblstatus", "StandBy... "},
        {"ImageStatus", "Status: iniciando, tempo esgotado ou erro"},
    };
    const auto accessibleName = [this](const char* name) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(child<QWidget>(name));
        return accessible ? accessible->text(QAccessible::Name) : QString();
    };
    for (const auto& [name, expected] : names)
        EXPECT_EQ(accessibleName(name), expected) << name;
    const std::pair<int, QString> pictures[] = {{pNoRead, "Status: aguardando o dedo no leitor"},
                                                {pReadOk, "Status: digital lida"}};
    for (const auto& [picture, expected] : pictures) {
        form->ReadingStatus(picture);
        EXPECT_EQ(accessibleName("ImageStatus"), expected) << picture;
    }
}

// The seconds field's range and value as a screen reader hears them: the field's own 1 to 30,
// and what it holds, also while a typed value outside waits for the field to be left.
TEST_F(Window, secondsField_tellsTheAccessibilityLayerItsRange)
{
    start();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(child<QWidget>("spTemporizador"));
    ASSERT_NE(accessible, nullptr);
    QAccessibleValueInterface* value = accessible->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::SpinBox);
    EXPECT_EQ(value->minimumValue().toInt(), 1);
    EXPECT_EQ(value->maximumValue().toInt(), 30);
    EXPECT_EQ(value->currentValue().toInt(), 5);
    typeSeconds("12");
    EXPECT_EQ(value->currentValue().toInt(), 12);
    EXPECT_EQ(form->Redigitalizar->interval(), 12000);
}

// Voice control and switch devices set the field's value, not its text: an armed wait restarts
// with the new value as it does when the value is typed.
TEST_F(Window, secondsSetThroughTheAccessibilityLayer_restartTheArmedWait)
{
    start();
    QAccessibleValueInterface* value = QAccessible::queryAccessibleInterface(child<QWidget>("spTemporizador"))->valueInterface();
    ASSERT_NE(value, nullptr);
    typeSeconds("10");
    form->Redigitalizar->setEnabled(true);
    // Shorter than the wait under way, then longer than what was left of it.
    value->setCurrentValue(2);
    EXPECT_EQ(form->Redigitalizar->interval(), 2000);
    EXPECT_TRUE(form->Redigitalizar->armed());
    EXPECT_LE(form->Redigitalizar->remainingTime(), 2000);
    value->setCurrentValue(20);
    EXPECT_EQ(form->Redigitalizar->interval(), 20000);
    EXPECT_GT(form->Redigitalizar->remainingTime(), 2000);
}

TEST_F(Window, shortcuts_startTheirCommandsFromAnEdit)
{
    start();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    auto* server = child<QLineEdit>("edServer");
    server->setFocus();
    server->selectAll();

    // Each runs from the event loop right after its key.
    QTest::keyClick(server, Qt::Key_D, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->panelText(1) == "Time out..."; }, 60000));
    EXPECT_EQ(std::count(reader.calls.begin(), reader.calls.end(), "CaptureImageAndTemplate"), 1);

    server->setText("nowhere");
    QTest::keyClick(server, Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.messages.isEmpty(); }, 60000));
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].startsWith(u"Erro ao postar: "_qs));

    QTest::keyClick(server, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(server->text(), "nowhere"); // not cut
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 60000));
    EXPECT_TRUE(readFile("Config.cfg").contains("edServer: nowhere\r\n"));
}

TEST_F(Window, addLog_stampsAndClears)
{
    start();
    form->AddLog("primeira", false);
    form->AddLog("linha 1\r\nlinha 2", false);
    EXPECT_EQ(logLines().mid(logLines().size() - 3), (QStringList{"primeira", "linha 1", "linha 2"}));
    form->AddLog("só esta", true);
    EXPECT_EQ(child<QPlainTextEdit>("idBIOLog")->toPlainText(), u"14/12/2026 - 09:05 - só esta"_qs);
}

// Each picture is told by what it must show, at points its design fixes: the waiting print's
// dark blue scan line, the green frame of a read, the red face of an error. On a scaled screen
// (form_test_scaled) it is drawn with the screen's own pixels.
TEST_F(Window, readingStatus_drawsThePictureAtTheTopLeft)
{
    start();
    const auto isDarkBlue = [](QColor c) { return c.alpha() == 255 && c.blue() > 150 && c.red() < 60 && c.green() < 120; };
    const auto isGreen = [](QColor c) { return c.alpha() == 255 && c.green() > 150 && c.red() < 100 && c.blue() < 100; };
    const auto isRed = [](QColor c) { return c.alpha() == 255 && c.red() > 190 && c.green() < 90 && c.blue() < 110; };
    const auto isClear = [](QColor c) { return c.alpha() == 0; };
    struct Case {
        int picture;
        std::vector<std::pair<QPoint, std::function<bool(QColor)>>> points;
    };
    const Case cases[] = {
        {pNoRead, {{{6, 15}, isDarkBlue}, {{25, 16}, isDarkBlue}, {{2, 16}, isClear}}},
        {pReadOk, {{{2, 16}, isGreen}, {{16, 29}, isGreen}, {{6, 15}, isClear}}},
        {pReaderror, {{{4, 16}, isRed}, {{16, 4}, isRed}, {{0, 0}, isClear}}},
    };
    auto* label = child<QLabel>("ImageStatus");
    const qreal ratio = label->devicePixelRatioF();
    for (const Case& c : cases) {
        form->ReadingStatus(c.picture);
        const QPixmap pixmap = label->pixmap();
        EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
        const QImage shown = pixmap.toImage();
        ASSERT_EQ(shown.size(), QSize(53, 45) * ratio);
        for (const auto& [logical, expected] : c.points) {
            // The device pixel that holds the middle of the logical one.
            const QPoint point(int((logical.x() + 0.5) * ratio), int((logical.y() + 0.5) * ratio));
            const QColor colour = shown.pixelColor(point);
            EXPECT_TRUE(expected(colour)) << "picture " << c.picture << " at " << point.x() << "," << point.y() << ": "
                                          << colour.name(QColor::HexArgb).toStdString();
        }
        EXPECT_EQ(qAlpha(shown.pixel(QPoint(40, 40) * ratio)), 0); // nothing beyond the 32 x 32 picture
    }
}

TEST_F(Window, timerlimpa_ticksOnceAfterStartAndRestoresSerialAndTab)
{
    start();
    EXPECT_TRUE(form->timerlimpa->enabled());
    EXPECT_EQ(form->timerlimpa->interval(), 1000);
    form->setPanelText(1, "Qnt Digitais lidas: 3");
    child<QTabWidget>("pgidBIO")->setCurrentIndex(1);
    // A tick that never comes fails, not a late one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->timerlimpa->enabled(); }, 60000));
    EXPECT_EQ(form->panelText(1), "idBIO: 12345");
    EXPECT_EQ(child<QTabWidget>("pgidBIO")->currentIndex(), 0);
    form->serialNumber.clear();
    form->timerlimpaTimer();
    EXPECT_EQ(form->panelText(1), "idBIO: ");
}

TEST_F(Window, spinField_drivesTheRecaptureInterval)
{
    start();
    auto* spin = child<QSpinBox>("spTemporizador");
    const std::pair<QString, int> cases[] = {{"7", 7000}, {"abc", 1000}, {"", 1000}, {"45", 45000}, {"0", 0}, {"30", 30000},
                                                   // at and around the longest interval a timer holds
                                                   {"2147483", 2147483000}, {"2147484", 2147483647},
                                                   {"2147483647", 2147483647}, {"-5", 0}};
    for (const auto& [text, interval] : cases) {
        typeSeconds(text);
        EXPECT_EQ(form->Redigitalizar->interval(), interval) << text.toStdString();
    }
    typeSeconds("45");
    QFocusEvent leave(QEvent::FocusOut); // leaving the field brings it into range
    QApplication::sendEvent(spin, &leave);
    EXPECT_EQ(spin->text(), "30");
    EXPECT_EQ(form->Redigitalizar->interval(), 30000);
    spin->stepBy(5);
    EXPECT_EQ(spin->text(), "30");
    spin->stepBy(-40);
    EXPECT_EQ(spin->text(), "1");
}

TEST_F(Window, startWithoutContinuousCapture_standsBy)
{
    start();
    EXPECT_EQ(child<QLabel>("lblstatus")->text(), "StandBy... ");
    EXPECT_TRUE(labelDrawnIn(QColor(0, 0, 255)));
    EXPECT_EQ(logLines(), (QStringList{"Report do idBIO: ", u"Versão Firmware: 1.0.0"_qs, u"Nº Serial: 12345"_qs,
                                       "Modelo: iDBio"}));
    EXPECT_EQ(form->panelText(0), "iDBio Ok");
    EXPECT_EQ(form->panelText(1), "idBIO: 12345");
    EXPECT_FALSE(form->Redigitalizar->enabled());
    EXPECT_EQ(form->Redigitalizar->interval(), 5000);
    EXPECT_EQ(form->mLeituras, 0);
}

TEST_F(Window, startInContinuousMode_armsOnlyWhenTheReaderAnswers)
{
    writeFile("Config.cfg", "chAutoCaptura: -1\r\nspTemporizador: 2\r\n");
    start();
    EXPECT_TRUE(form->Redigitalizar->enabled());
    EXPECT_EQ(form->Redigitalizar->interval(), 2000);
    EXPECT_EQ(child<QLabel>("lblstatus")->text(), "Inicializando... aguarde !");
    form.reset();

    reader.answerAlways("Init", -2); // no reader
    start();
    EXPECT_FALSE(form->Redigitalizar->enabled());
    EXPECT_EQ(child<QLabel>("lblstatus")->text(), "Inicializando... aguarde !");
    ASSERT_EQ(dialogs.boxes.size(), 1);
    EXPECT_EQ(dialogs.boxes[0].text, u"Erro no leitor: Leitor não encontrado"_qs);
    EXPECT_EQ(dialogs.boxes[0].caption, u"Atenção"_qs);
    EXPECT_EQ(dialogs.boxes[0].flags, 48u);
    EXPECT_EQ(logLines(), (QStringList{"Report do idBIO: ", ""}));
    EXPECT_EQ(form->panelText(0), "Status");
    EXPECT_EQ(form->panelText(1), "idBIO");
}

// A settings file that cannot be created: in a folder that can hold no file (a path under a plain
// file, refused to root as well), or where a folder of that name stands. One box names the file;
// the design values stay, the start-up goes on, and the close writes nothing, with no box.
TEST_F(Window, settingsFileThatCannotBeCreated_namesTheFolderAsTheSystemWritesIt)
{
    writeFile("plain", "x");
    const QString underAFile = path("plain") + '/';
    const QString besideAFolder = folder.path() + '/';
    for (const QString& directory : {underAFile, besideAFolder}) {
        if (directory == besideAFolder) {
            ASSERT_TRUE(QDir(folder.path()).mkdir("Config.cfg"));
        }
        dialogs = ScriptedDialogs();
        FormServices s = services();
        s.programDirectory = directory;
        form = std::make_unique<TFormPrincipal>(s);
        form->show();
        EXPECT_EQ(dialogs.messages, QStringList{QDir::toNativeSeparators(directory) + "\nConfig.cfg\nConfig not found"});
        EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join('|').toStdString();
        EXPECT_TRUE(dialogs.boxes.isEmpty());
        EXPECT_EQ(child<QLineEdit>("edServer")->text(), "http://localhost"); // the design values stay
        EXPECT_EQ(child<QLineEdit>("edPorta")->text(), "8077");
        EXPECT_FALSE(child<QCheckBox>("chAutoPost")->isChecked());
        EXPECT_EQ(child<QSpinBox>("spTemporizador")->text(), "1");
        EXPECT_EQ(logLines().first(), "Report do idBIO: "); // the start-up went on
        EXPECT_EQ(child<QLabel>("lblstatus")->text(), "StandBy... ");
        form->close();
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(dialogs.messages.size(), 1);
        EXPECT_TRUE(dialogs.errors.isEmpty());
        form.reset();
    }
    EXPECT_TRUE(QFileInfo(path("Config.cfg")).isDir());
    EXPECT_TRUE(QDir(path("Config.cfg")).isEmpty());
}

// Loading goes through the spin field's own range, unlike typing; a text that does not convert
// stops the loading, and the controls of the keys after it keep what they held.
TEST_F(Window, loadingSettings_clampsTheSecondsAndStopsAtATextThatDoesNotConvert)
{
    struct Case {
        const char* name;
        QByteArray file;
        QString server;
        bool autoPost;
        bool autoCapture;
        QString seconds;
        int interval; // the timer's design interval stays where the loading stopped
        QStringList errors;
    };
    const Case cases[] = {
        {"zero", "spTemporizador: 0\r\nchAutoPost: 0\r\n", "http://localhost", false, false, "1", 1000, {}},
        {"above the range", "spTemporizador: 45\r\nchAutoPost: 0\r\n", "http://localhost", false, false, "30", 30000, {}},
        {"stops at a Boolean", "edServer: http://file\r\nchAutoPost: yes\r\nchAutoCaptura: -1\r\nspTemporizador: 7\r\n",
         "http://file", false, false, "1", 5000, {"'yes' is not a valid boolean value"}},
        {"stops at the seconds", "edServer: http://file\r\nchAutoPost: -1\r\nspTemporizador: x\r\n", "http://file", true,
         false, "1", 5000, {"'x' is not a valid integer value"}},
    };
    for (const Case& c : cases) {
        writeFile("Config.cfg", c.file);
        dialogs.errors.clear();
        start();
        EXPECT_EQ(dialogs.errors, c.errors) << c.name;
        EXPECT_EQ(child<QLineEdit>("edServer")->text(), c.server) << c.name;
        EXPECT_EQ(child<QCheckBox>("chAutoPost")->isChecked(), c.autoPost) << c.name;
        EXPECT_EQ(child<QCheckBox>("chAutoCaptura")->isChecked(), c.autoCapture) << c.name;
        EXPECT_EQ(child<QSpinBox>("spTemporizador")->text(), c.seconds) << c.name;
        EXPECT_EQ(form->Redigitalizar->interval(), c.interval) << c.name;
        form.reset();
    }
}

// A file there that cannot be read: another program holds it on Windows; elsewhere it is a link to
// one whose reading fails, to root as well. Gone when this goes.
class UnreadableFile {
public:
    explicit UnreadableFile(const QString& path) : mPath(path)
    {
#if defined(_WIN32)
        QFile(path).open(QIODevice::WriteOnly);
        mHeld = CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), GENERIC_READ, 0,
                            nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(mHeld, INVALID_HANDLE_VALUE);
#else
        EXPECT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), path));
#endif
    }
    ~UnreadableFile()
    {
#if defined(_WIN32)
        CloseHandle(mHeld);
#endif
        QFile::remove(mPath);
    }
    UnreadableFile(const UnreadableFile&) = delete;
    UnreadableFile& operator=(const UnreadableFile&) = delete;

private:
    QString mPath;
#if defined(_WIN32)
    HANDLE mHeld = INVALID_HANDLE_VALUE;
#endif
};

// At close, a key whose read failed, or that a value which does not convert kept the loading from,
// keeps its text in the file: its control holds the empty text or the design value, not the
// operator's. The key whose value did not convert is written from its control, as the error box
// named it, so the next start loads again; a control the operator changed is saved all the same.
TEST_F(Window, closeAfterAPartialLoad_repairsTheBadKeyAndKeepsTheKeysNotLoaded)
{
    const QByteArray operators = "edServer: http://servidor\r\nedPorta: 9000\r\nchAutoPost: -1\r\nchAutoCaptura: 0\r\n"
                                 "chAddidBIO: -1\r\nchSaveCSV: -1\r\nspTemporizador: 7\r\n";
    const auto with = [&](const char* from, const char* to) { return QByteArray(operators).replace(from, to); };
    struct Case {
        const char* name;
        QByteArray atStart; // empty: a folder in the file's place, which cannot be read
        std::function<void()> operatorDoes;
        QByteArray atClose;
    };
    const Case cases[] = {
        {"unreadable at start", {}, [] {}, operators},
        {"unreadable, then the server typed", {}, [this] { child<QLineEdit>("edServer")->setText("http://outro"); },
         with("http://servidor", "http://outro")},
        {"a bad Boolean", with("chAutoPost: -1", "chAutoPost: yes"), [] {}, with("chAutoPost: -1", "chAutoPost: 0")},
        {"a Boolean with a trailing blank", with("chAutoPost: -1", "chAutoPost: true "), [] {},
         with("chAutoPost: -1", "chAutoPost: 0")},
        {"a bad integer", with("spTemporizador: 7", "spTemporizador: abc"), [] {}, with("spTemporizador: 7", "spTemporizador: 1")},
        {"an empty integer", with("spTemporizador: 7", "spTemporizador: "), [] {}, with("spTemporizador: 7", "spTemporizador: 1")},
        {"a bad Boolean, then the seconds typed", with("chAutoCaptura: 0", "chAutoCaptura: x"), [this] { typeSeconds("12"); },
         with("spTemporizador: 7", "spTemporizador: 12")},
    };
    for (const Case& c : cases) {
        QFile::remove(path("Config.cfg"));
        std::optional<UnreadableFile> unreadable;
        if (c.atStart.isEmpty())
            unreadable.emplace(path("Config.cfg"));
        else
            writeFile("Config.cfg", c.atStart);
        dialogs.errors.clear();
        start();
        EXPECT_EQ(dialogs.errors.size(), 1) << c.name; // the text that does not convert (the empty one of an unreadable file)
        c.operatorDoes();
        if (c.atStart.isEmpty()) {
            // Readable again by the close, with the operator's settings in it.
            unreadable.reset();
            writeFile("Config.cfg", operators);
        }
        form->close();
        EXPECT_EQ(readFile("Config.cfg"), c.atClose) << c.name;
        // The next start loads every key.
        dialogs.errors.clear();
        start();
        EXPECT_TRUE(dialogs.errors.isEmpty()) << c.name << ": " << dialogs.errors.join('|').toStdString();
        form.reset();
    }
}

TEST_F(Window, errorEscapingStartUp_showsTheErrorBoxAndTheWindow)
{
    writeFile("Config.cfg", "chAutoPost: yes\r\n");
    start();
    EXPECT_EQ(dialogs.errors, QStringList{"'yes' is not a valid boolean value"});
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(child<QPlainTextEdit>("idBIOLog")->toPlainText(), u"Log de comunicação com o dispositivo iDBio."_qs);
    EXPECT_EQ(child<QLabel>("lblstatus")->text(), "Aguarde ... iniciando.");
    EXPECT_EQ(std::count(reader.calls.begin(), reader.calls.end(), "Init"), 0);

    // Readings kept at an earlier run are written all the same, and the log says so.
    form.reset();
    const QByteArray header = "'IDBIO_SERIAL';'ID';'TEMPLATE';'DATE';'TIME'\r\n";
    writeFile("idbio-guardadas.csv", header + "'S';'0';'K';'D';'H'\r\n");
    start();
    EXPECT_EQ(readFile("idbio.csv"), header + "'S';'0';'K';'D';'H'\r\n");
    EXPECT_EQ(logLines(), (QStringList{u"Log de comunicação com o dispositivo iDBio."_qs,
                                       "Leituras guardadas gravadas no idbio.csv: 1"}));
}

TEST_F(Window, closingByAnyWay_writesTheSettings)
{
    for (const char* way : {"Fechar1", "close box"}) {
        QFile::remove(path("Config.cfg"));
        start();
        child<QCheckBox>("chAddidBIO")->setChecked(true);
        if (QString(way) == "Fechar1")
            child<QAction>("Fechar1")->trigger();
        else
            form->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 60000)) << way;
        const QByteArray config = readFile("Config.cfg");
        EXPECT_TRUE(config.contains("chAddidBIO: -1\r\nchSaveCSV: 0\r\nspTemporizador: 5\r\n")) << way;
        form.reset();
    }
}
