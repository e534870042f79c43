#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace modal_box_detail {

struct Wait {
    QElapsedTimer waited;
    std::function<void(QWidget& box)> inspect;
};

inline void poll(const std::shared_ptr<Wait>& wait)
{
    if (QWidget* box = QApplication::activeModalWidget()) {
        wait->inspect(*box);
        box->close();
        return;
    }
    // Long enough for a busy machine: only a box that never comes meets it.
    if (wait->waited.elapsed() < 60000) {
        QTimer::singleShot(10, [wait] { poll(wait); });
        return;
    }
    ADD_FAILURE() << "no modal box became active within a minute";
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
            dialog->reject();
    }
}

} // namespace modal_box_detail

// Answers the next modal box from inside its own event loop: waits for it (up to a minute),
// hands it to inspect, then closes it. A box that never becomes the active modal one is a
// failure, and every open dialog is closed so that the call that opened it returns.
inline void inspectNextBox(std::function<void(QWidget& box)> inspect)
{
    auto wait = std::make_shared<modal_box_detail::Wait>();
    wait->waited.start();
    wait->inspect = std::move(inspect);
    QTimer::singleShot(0, [wait] { modal_box_detail::poll(wait); });
}
