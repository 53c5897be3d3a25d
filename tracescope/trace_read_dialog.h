// The progress dialog of a fetch run: what the fetch tool prints on its
// standard error, and an "ok" button that is enabled when the run ends.
#pragma once

#include <QDialog>

class QPushButton;
class QTextEdit;

class TraceReadDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TraceReadDialog(QWidget *parent = nullptr);

    void clear();
    // Adds a paragraph shown exactly as given (never read as markup).
    void appendText(const QString &text);
    void setFinished(bool finished);

    QString text() const;
    bool isFinished() const;

private:
    QTextEdit *m_text = nullptr;
    QPushButton *m_ok = nullptr;
};
