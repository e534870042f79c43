#pragma once

#include "platform/Clock.h"
#include "platform/Dialogs.h"

#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <ostream>

// Readable failures for Qt's texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray& bytes, std::ostream* out) { *out << '"' << bytes.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* out) { *out << '[' << list.join(QStringLiteral("|")).toStdString() << ']'; }

// Answers every box in advance and remembers what was shown, so no test waits for a person.
class ScriptedDialogs : public platform::Dialogs {
public:
    struct Box {
        QString text;
        QString caption;
        unsigned flags = 0;
    };
    std::deque<int> answers; // for messageBox; IDOK / IDNO when none is left
    QStringList messages;    // plain boxes
    QList<Box> boxes;        // system boxes
    QStringList errors;      // error boxes
    int beeps = 0;

    int messageShownMs = 0;  // a real box runs its own event loop while it is shown
    // Runs while a system box asks, where a real box would be handling events in its own loop.
    std::function<void(const Box&)> whileAsking;
    // Likewise while an error box shows.
    std::function<void(const QString&)> whileShowingError;

    void showMessage(const QString& text) override
    {
        messages << text;
        if (messageShownMs > 0) {
            QEventLoop shown;
            QTimer::singleShot(messageShownMs, &shown, &QEventLoop::quit);
            shown.exec();
        }
    }
    int messageBox(const QString& text, const QString& caption, unsigned flags) override
    {
        boxes.push_back({text, caption, flags});
        if (const auto script = whileAsking) // a copy: the script may clear its own
            script(boxes.last());
        if (!answers.empty()) {
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return (flags & 0x0F) == platform::MB_YESNO ? platform::IDNO : platform::IDOK;
    }
    void beep(unsigned) override { ++beeps; }
    void showError(const QString& text) override
    {
        errors << text;
        if (const auto script = whileShowingError)
            script(text);
    }
};

class FixedClock : public platform::Clock {
public:
    QDateTime moment{QDate(2026, 12, 14), QTime(9, 5, 42)};
    QDateTime now() const override { return moment; }
};
