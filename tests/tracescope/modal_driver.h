// Answers the modal dialogs that the viewer opens during a test: each one is
// handed to the test's handler, and message boxes are recorded and closed.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

class ModalDriver : public QObject
{
public:
    // handler: returns true when it has dealt with the widget.
    explicit ModalDriver(std::function<bool(QWidget *)> handler = {})
        : m_handler(std::move(handler))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_timer.start(10);
    }

    void setHandler(std::function<bool(QWidget *)> handler) { m_handler = std::move(handler); }

    // "title: text" of every message box seen.
    QStringList boxes;

private:
    void tick()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || w == m_last)
            return;
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            boxes << box->windowTitle() + QStringLiteral(": ") + box->text();
            m_last = w;
            box->done(QMessageBox::Ok);
            return;
        }
        if (m_handler && m_handler(w))
            m_last = w;
    }

    std::function<bool(QWidget *)> m_handler;
    QTimer m_timer;
    QPointer<QWidget> m_last;
};
