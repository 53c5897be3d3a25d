// Answers the modal dialogs a test provokes: every few milliseconds the
// topmost modal widget, if new, is handed to the next answer in the queue.
// Built with a standing handler instead, it answers every dialog as it
// comes: each goes to the handler (which returns true once it dealt with
// it); message boxes are recorded in boxes and texts, and those the handler
// leaves are closed with Ok.
#pragma once

#include "qstring_print.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

class ModalAnswerer : public QObject
{
public:
    using Answer = std::function<void(QWidget *)>;

    using Handler = std::function<bool(QWidget *)>;

    ModalAnswerer()
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start();
    }
    explicit ModalAnswerer(Handler handler)
        : ModalAnswerer()
    {
        setHandler(std::move(handler));
    }

    // Switches to answering every dialog as it comes (see above).
    void setHandler(Handler handler)
    {
        m_handler = std::move(handler);
        m_standing = true;
    }

    // Every message box the standing answer saw: "title: text", and the text.
    QStringList boxes;
    QStringList texts;

    void push(Answer answer) { m_answers.append(std::move(answer)); }
    void clear() { m_answers.clear(); }
    int seen() const { return m_seen; }
    bool idle() const { return m_answers.isEmpty(); }

    // Common answers.
    static Answer clickBox(QMessageBox::StandardButton button, QString *text = nullptr, QString *title = nullptr,
        QMessageBox::StandardButton *defaultButton = nullptr)
    {
        return [=](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box)
                return unexpected(w, "a message box");
            if (text)
                *text = box->text();
            if (title)
                *title = box->windowTitle();
            if (defaultButton)
                *defaultButton
                    = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
            if (QAbstractButton *b = box->button(button))
                b->click();
            else
                unexpected(w, "a box with that button");
        };
    }
    // Accepts a file dialog with path (rejects it when path is empty).
    static Answer fileDialog(const QString &path, QString *title = nullptr, QStringList *filters = nullptr,
        QString *initial = nullptr, bool force = false)
    {
        return [=](QWidget *w) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            if (!dialog)
                return unexpected(w, "a file dialog");
            if (title)
                *title = dialog->windowTitle();
            if (filters)
                *filters = dialog->nameFilters();
            if (initial)
                *initial = dialog->selectedFiles().value(0);
            if (path.isEmpty()) {
                dialog->reject();
                return;
            }
            // Typed in full, as a person would; forced past the dialog's own
            // checks where they refuse the file (a device).
            dialog->selectFile(path);
            if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                edit->setText(path);
            if (force)
                QMetaObject::invokeMethod(dialog, "done", Q_ARG(int, QDialog::Accepted));
            else
                QMetaObject::invokeMethod(dialog, "accept");
        };
    }

    // A dialog other than the one expected is closed, so that no test hangs.
    static void unexpected(QWidget *w, const char *wanted)
    {
        ADD_FAILURE() << "expected " << wanted << ", got " << w->metaObject()->className() << " \""
                      << qPrintable(w->windowTitle()) << "\"";
        if (auto *d = qobject_cast<QDialog *>(w))
            QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
    }

private:
    void answerStanding(QWidget *w)
    {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box) {
            boxes << box->windowTitle() + QStringLiteral(": ") + box->text();
            texts << box->text();
        }
        if (m_handler && m_handler(w)) {
            m_last = w;
        } else if (box) {
            m_last = w;
            box->done(QMessageBox::Ok);
        }
    }

    void poll()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (w && w != m_last && m_answers.isEmpty() && m_standing) {
            answerStanding(w);
            return;
        }
        if (w && w != m_last && m_answers.isEmpty()) {
            // Nobody will answer it: closed after a while, so no test hangs.
            if (w != m_stray) {
                m_stray = w;
                m_straySince.start();
            } else if (m_straySince.elapsed() > 5000) {
                unexpected(w, "no dialog");
                m_last = w;
            }
            return;
        }
        if (!w || w == m_last || m_answers.isEmpty())
            return;
        m_last = w;
        ++m_seen;
        // Answered from a fresh event, so that a dialog which the answer
        // opens in turn (nested) is still seen by this timer.
        QPointer<QWidget> target(w);
        QTimer::singleShot(0, this, [target, answer = m_answers.takeFirst()] {
            if (target)
                answer(target);
        });
    }

    QTimer m_timer;
    QList<Answer> m_answers;
    Handler m_handler;
    bool m_standing = false;
    QPointer<QWidget> m_last;
    QPointer<QWidget> m_stray;
    QElapsedTimer m_straySince;
    int m_seen = 0;
};
