#include "platform/Dialogs.h"

#include "platform/ProcessEnd.h"
#include "platform/ProgramInfo.h"
#include "platform/SystemBeep.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>

namespace platform {

namespace {

// A message box centred on the screen that holds the program's window. A box places itself
// before it has taken its final size, which leaves it off centre; this one centres once sized.
class CentredBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        const QWidget* window = QApplication::activeWindow();
        const QScreen* screen = window && window != this ? window->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QRect frame = frameGeometry();
        const QPoint margin = pos() - frame.topLeft(); // the title bar and borders, once known
        move(screen->availableGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2) + margin);
    }
};

} // namespace

void QtDialogs::showMessage(const QString& text)
{
    if (programEnding())
        return;
    CentredBox box(QMessageBox::NoIcon, applicationTitle(), text, QMessageBox::Ok);
    box.exec();
}

int QtDialogs::messageBox(const QString& text, const QString& caption, unsigned flags)
{
    const bool yesNo = (flags & 0x0F) == MB_YESNO;
    if (programEnding())
        return yesNo ? IDNO : IDOK;
    const QMessageBox::Icon icon = (flags & 0xF0) == MB_ICONWARNING ? QMessageBox::Warning : QMessageBox::NoIcon;
    CentredBox box(icon, caption, text, yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                    QApplication::activeWindow());
    const int answer = box.exec();
    if (!yesNo)
        return IDOK;
    return answer == QMessageBox::Yes ? IDYES : IDNO;
}

void QtDialogs::beep(unsigned type) { systemBeep(type); }

void QtDialogs::showError(const QString& text)
{
    if (programEnding())
        return;
    CentredBox box(QMessageBox::Critical, applicationTitle(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

QtDialogs& QtDialogs::instance()
{
    static QtDialogs dialogs;
    return dialogs;
}

} // namespace platform
