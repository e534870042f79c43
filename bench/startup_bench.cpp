// The program's start-up to its window shown and painted (settings left out), with a reader that
// answers at once and with the helper program in build/bin serving the simulated reader (started
// by the start-up's identity read, beside the first paint), beside a bare Qt window holding the
// same kinds of widgets. Each start is a process of its
// own, so that font set-up and peak memory count as they do for the operator.
#include "SilentDialogs.h"
#include "RatioReporter.h"

#include "app/UFormPrincipal.h"
#include "platform/SharedLibrary.h"
#include "reader/HelperProcess.h"
#include "reader/ServedLibrary.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The same kinds of widgets as the program's window, with nothing behind them.
void buildBareWindow(QWidget& window)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    window.setFont(font);
    window.setFixedSize(320, 348);
    auto* tabs = new QTabWidget(&window);
    tabs->setGeometry(0, 0, 320, 275);
    auto* sheet = new QWidget;
    tabs->addTab(sheet, "idBIO");
    auto* log = new QPlainTextEdit;
    log->setPlainText("Log");
    tabs->addTab(log, "LOG");
    auto* menuButton = new QToolButton(sheet);
    menuButton->setPopupMode(QToolButton::MenuButtonPopup);
    auto* menu = new QMenu(menuButton);
    for (const char* item : {"Capturar Digital", "Apagar Digitais no idBIO", "Postar no Servidor", "Status do idBIO"})
        menu->addAction(item);
    menuButton->setMenu(menu);
    menuButton->setGeometry(107, 0, 83, 25);
    auto* commands = new QGroupBox("Comandos", sheet);
    commands->setGeometry(0, 30, 312, 111);
    for (int i = 0; i < 3; ++i)
        (new QCheckBox("Opção", commands))->move(30, 22 + 23 * i);
    (new QSpinBox(commands))->setGeometry(168, 20, 41, 22);
    (new QLabel("Tempo (s)", commands))->move(215, 29);
    auto* post = new QGroupBox("Via Post Http", sheet);
    post->setGeometry(0, 141, 312, 106);
    (new QLineEdit("http://localhost", post))->setGeometry(24, 35, 185, 21);
    (new QLineEdit("8077", post))->setGeometry(223, 34, 35, 21);
    (new QPushButton("POST Digital", post))->setGeometry(24, 62, 89, 25);
    (new QCheckBox("Auto Post no Servidor", post))->move(119, 66);
    auto* panel = new QFrame(&window);
    panel->setGeometry(0, 275, 320, 54);
    (new QLabel("Aguarde ... iniciando.", panel))->move(72, 16);
    auto* status = new QStatusBar(&window);
    status->setGeometry(0, 329, 320, 19);
    status->addWidget(new QLabel("Status"));
    status->addWidget(new QLabel("idBIO"));
}

long peakKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

// In the child: start, show, paint, report the peak memory, end.
enum class Child { Bare, Program, ProgramWithHelper };

int runChild(int argc, char** argv, Child kind)
{
    QApplication application(argc, argv);
    QTemporaryDir folder;
    SilentDialogs dialogs;
    static const CidbioFunctions noReader; // every reader call answers at once
    // Before the window, so that they go after it: its reader thread ends the helper it started.
    HelperProcess helper(QCoreApplication::applicationDirPath() + "/../bin/"
                         + platform::helperProgramFileName(QStringLiteral("cidbio-helper"), false));
    ServedLibrary served(helper);
    std::unique_ptr<QWidget> window;
    if (kind != Child::Bare) {
        // Settings are left out: a file is there already, so nothing is created and synced.
        QFile settings(folder.path() + "/Config.cfg");
        settings.open(QIODevice::WriteOnly);
        settings.write("####\r\n");
        settings.close();
        FormServices services;
        services.dialogs = &dialogs;
        services.programDirectory = folder.path() + "/";
        services.readerLibrary = &noReader;
        window = std::make_unique<TFormPrincipal>(services);
        if (kind == Child::ProgramWithHelper)
            CIDBio::useServer(&served);
    } else {
        window = std::make_unique<QWidget>();
        buildBareWindow(*window);
    }
    window->show();
    QCoreApplication::processEvents();
    window->repaint();
    std::printf("%ld\n", peakKiB());
    return 0;
}

// Starts this program again as a child and returns the peak memory it reports, in MiB.
double startChild(const char* mode)
{
    int out[2];
    if (::pipe(out) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        char* args[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(mode), nullptr};
        ::execv("/proc/self/exe", args);
        std::_Exit(127);
    }
    ::close(out[1]);
    char buffer[64] = {};
    const ssize_t n = ::read(out[0], buffer, sizeof buffer - 1);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return n > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::atof(buffer) / 1024.0 : -1;
}

void startBenchmark(benchmark::State& state, const char* mode)
{
    double peak = 0;
    for (auto _ : state) {
        peak = startChild(mode);
        if (peak < 0)
            state.SkipWithError("the child did not start");
    }
    state.counters["peak_MiB"] = peak;
}

void BM_StartProgramWindow(benchmark::State& state) { startBenchmark(state, "--child=program"); }
void BM_StartProgramWindowWithHelper(benchmark::State& state) { startBenchmark(state, "--child=helper"); }
void BM_StartBareWindow(benchmark::State& state) { startBenchmark(state, "--child=bare"); }

} // namespace

BENCHMARK(BM_StartBareWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartProgramWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartProgramWindowWithHelper)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc == 2 && std::strcmp(argv[1], "--child=program") == 0)
        return runChild(argc, argv, Child::Program);
    if (argc == 2 && std::strcmp(argv[1], "--child=helper") == 0) {
        QTemporaryDir home; // the simulated reader's, empty
        ::setenv("CIDBIO_SIM_HOME", home.path().toLocal8Bit().constData(), 1);
        return runChild(argc, argv, Child::ProgramWithHelper);
    }
    if (argc == 2 && std::strcmp(argv[1], "--child=bare") == 0)
        return runChild(argc, argv, Child::Bare);
    RatioReporter reporter;
    // The goal: at most 1.3.
    reporter.compare("BM_StartProgramWindow", "BM_StartBareWindow");
    reporter.compare("BM_StartProgramWindowWithHelper", "BM_StartBareWindow");
    return runWithRatios(argc, argv, reporter);
}
