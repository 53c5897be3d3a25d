// The viewer's main window: one MDI child per opened .tlog file, the File
// menu with the fetch runs and the parser update, the Windows and Help menus.
#pragma once

#include <QMainWindow>

class QMdiArea;
class TraceViewChild;
class TraceViewMainWindowPrivate;

// "parserinfo_de.lng" when the UI language is "de", else "parserinfo_en.lng"
// (relative to the working directory).
QString parserInfoFileName();

class TraceViewMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit TraceViewMainWindow(QWidget *parent = nullptr);
    ~TraceViewMainWindow() override;

    // A new child window showing the file; null (and nothing done) when the
    // file does not exist. The child is shown maximised on the next turn.
    TraceViewChild *openChild(const QString &path);

    QMdiArea *workspace() const;

public slots:
    void updateParser();
    void openFile();
    void readTrace();
    void eraseLog();
    void setDefaultPath();
    void about();
    void help();

private:
    TraceViewMainWindowPrivate *d;
    friend class TraceViewMainWindowPrivate;
};
