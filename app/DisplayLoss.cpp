#include "app/DisplayLoss.h"

#include "platform/ProcessEnd.h"

#include <QCoreApplication>
#include <QThread>

namespace {

std::function<void()> gSave;
QtMessageHandler gPrevious = nullptr;

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (gPrevious)
        gPrevious(type, context, message);
    // The plug-in's words as it gives up its connection, right before it calls exit(1).
    if (type != QtWarningMsg || !message.startsWith(QLatin1String("The X11 connection broke")))
        return;
    const QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread())
        return; // the window's thread meets it too, and only there may the window be read
    platform::markProgramEnding(); // nobody is there to answer a box
    if (const std::function<void()> save = std::exchange(gSave, {}))
        save();
    platform::endProcessNow(1);
}

} // namespace

void onDisplayLost(std::function<void()> save)
{
    gSave = std::move(save);
    gPrevious = qInstallMessageHandler(handleMessage);
}
