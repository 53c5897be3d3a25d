// SDIDecFrame: the flasher's frame window "ZQ-Flash" around its main window,
// with the menu and the flat tool bar above it and the status bar below.
// It carries out the application's own commands (about, help, starting the
// configuration program or the LCR server) and hands every other command
// to the main window; it answers the DDE service's calls for that window.
#pragma once

#include "zqflash/app/control_bar.h"
#include "zqflash/app/main_window.h"
#include "zqflash/app/tool_start.h"
#include "zqflash/core/zqset_dde_server.h"
#include "zqflash/message_box_prompt.h"

#include <QHash>
#include <QMainWindow>
#include <QPixmap>
#include <QUrl>

#include <functional>
#include <memory>

class QAction;

namespace zq::flash {

class SDIDecFrame : public QMainWindow, public DdeWindowHooks
{
    Q_OBJECT
public:
    static constexpr int kAbout = 2009;
    static constexpr int kHelp = 110;
    static constexpr int kConfigurationProgram = 112;
    static constexpr int kLcrServer = 113;
    static constexpr int kDdeErrorCaption = 5000, kDdeErrorText = 5002;
    // How often a DDE error box that came during a job looks again.
    static constexpr int kDdeErrorRetryMs = 100;

    struct Options
    {
        // The PNG glyph of a tool-bar command; empty: a drawn placeholder.
        // Unset: the language module's, when the texts are one.
        std::function<QByteArray(int command)> glyph;
        // Opens the help file; true when that worked.
        std::function<bool(const QUrl &)> openUrl;
    };

    // alternateIcon: icon group 1002 in place of 1001 (option "-s").
    SDIDecFrame(const zqflashWindow::Context &context, bool alternateIcon, Options options = {});
    ~SDIDecFrame() override;

    zqflashWindow *clientWindow() const { return m_window; }
    TFlatControlBar *controlBar() const { return m_bar; }
    int iconGroup() const { return m_iconGroup; }
    // The menu entry of a command, or null.
    QAction *action(int command) const { return m_actions.value(command); }
    ToolStart &toolStart() { return m_tools; }
    bool helpOpened() const { return m_helpOpened; }

    // Runs a command of the menu or the tool bar.
    void command(int id);
    // Check marks and enabled states from the main window.
    void updateCommandStates();

    // DdeWindowHooks
    bool executeCommand(const QByteArray &command) override;
    void stateText(int selector, char *buffer) override;

Q_SIGNALS:
    // A DDE command text had an error; its box is about to be shown.
    void ddeErrorShown(const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QString text(int number) const;
    QPixmap glyph(int command) const;
    QAction *addCommand(QMenu *menu, int command);
    void buildMenu(const TFlatControlBar::Choice &choice);
    void buildControlBar(const TFlatControlBar::Choice &choice);
    void openHelp();
    void showDdeError(const QByteArray &command);

    zqflashWindow::Context m_context;
    Options m_options;
    int m_iconGroup;
    zqflashWindow *m_window = nullptr;
    TFlatControlBar *m_bar = nullptr;
    QHash<int, QAction *> m_actions;
    MessageBoxPrompt m_prompt;
    ToolStart m_tools;
    bool m_helpOpened = false;
    bool m_closePending = false; // asked for during a job
};

} // namespace zq::flash
