#pragma once

#include "FakeReaderLibrary.h"
#include "ScriptedDialogs.h"

#include "app/UFormPrincipal.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The real window over a fake reader, answered dialogs, a fixed clock and a scratch folder.
class FormFixture : public ::testing::Test {
protected:
    FakeReaderLibrary reader;
    ScriptedDialogs dialogs;
    FixedClock clock;
    QTemporaryDir folder;
    std::unique_ptr<TFormPrincipal> form;

    FormServices services()
    {
        FormServices s;
        s.dialogs = &dialogs;
        s.clock = &clock;
        s.formats = platform::RegionalFormats(QStringLiteral("dd/MM/yyyy"), QStringLiteral("HH:mm:ss"));
        s.programDirectory = folder.path() + QLatin1Char('/');
        s.readerLibrary = &reader.functions();
        s.http.connectTimeoutMs = 1000;
        s.http.totalTimeoutMs = 3000;
        return s;
    }

    QString path(const QString& name) const { return folder.path() + QLatin1Char('/') + name; }

    void writeFile(const QString& name, const QByteArray& content) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QByteArray readFile(const QString& name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Creates and shows the window; showing runs its start-up. An earlier window goes first, as
    // the reader library's binding is the process's own.
    TFormPrincipal& start()
    {
        form.reset();
        form = std::make_unique<TFormPrincipal>(services());
        form->show();
        return *form;
    }

    template <typename T>
    T* child(const char* name) const
    {
        T* found = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Types into the seconds field, as a person would.
    void typeSeconds(const QString& text) const
    {
        form->findChild<QWidget*>(QStringLiteral("spTemporizador"))
            ->findChild<QLineEdit*>()
            ->setText(text);
    }

    // How many pixels of exactly this colour the widget draws.
    static int pixelsOf(QWidget* widget, const QColor& colour)
    {
        const QImage drawn = widget->grab().toImage();
        int count = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x)
                count += drawn.pixelColor(x, y).rgb() == colour.rgb();
        }
        return count;
    }

    // The status label's text is drawn in this colour and in no black.
    bool labelDrawnIn(const QColor& colour) const
    {
        auto* label = child<QWidget>("lblstatus");
        return pixelsOf(label, colour) >= 10 && pixelsOf(label, Qt::black) == 0;
    }

    // Presses a command of the "Menu" as a screen reader does, through the accessibility layer's
    // action on the menu's item, whether the menu is open or not.
    void ask(const QString& caption) const
    {
        QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(form->findChild<QObject*>(QStringLiteral("PopupMenu1")));
        ASSERT_NE(menu, nullptr);
        for (int i = 0; i < menu->childCount(); ++i) {
            QAccessibleInterface* item = menu->child(i);
            if (item && item->text(QAccessible::Name) == caption && item->actionInterface()) {
                item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
                return;
            }
        }
        ADD_FAILURE() << "no menu item " << caption.toStdString();
    }

    // Runs the window's queued calls, and those they queue in turn: what the event loop does next.
    void settle() const
    {
        for (int round = 0; round < 8; ++round)
            QCoreApplication::sendPostedEvents(form.get(), QEvent::MetaCall);
    }

    // The log without its time stamps: one entry a line.
    QStringList logLines() const
    {
        QStringList lines = child<QPlainTextEdit>("idBIOLog")->toPlainText().split(QLatin1Char('\n'));
        for (QString& line : lines) {
            if (line.startsWith(QLatin1String("14/12/2026 - 09:05 - ")))
                line.remove(0, 21);
        }
        return lines;
    }
};
