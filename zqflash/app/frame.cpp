// The frame window.
#include "zqflash/app/frame.h"

#include "platform/private_profile.h"
#include "zqflash/about_dialog.h"
#include "zqflash/app/dde_commands.h"
#include "zqflash/core/language_module.h"
#include "zqflash/flat_gadgets.h"
#include "zqflash/gray_dialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace zq::flash {

namespace {

const QString kTitle = QStringLiteral("ZQ-Flash");

// The commands that the main window carries out, and those with a state.
constexpr int kWindowCommands[] = { 101, 103, 104, 105, 106, 107, 108, 109, 111, 166 };
bool hasCheckMark(int id) { return id == 104 || id == 107 || id == 108 || id == 166; }
bool isWindowCommand(int id)
{
    return std::find(std::begin(kWindowCommands), std::end(kWindowCommands), id) != std::end(kWindowCommands);
}

// Stands in for a missing glyph: a framed 16 by 16 square with the command's last two digits,
// without a leading zero, so 103 shows 3 and 166 shows 66.
QPixmap placeholderGlyph(int command)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(Qt::darkGray);
    p.drawRect(0, 0, 15, 15);
    QFont f = p.font();
    f.setPixelSize(8);
    p.setFont(f);
    p.drawText(pixmap.rect(), Qt::AlignCenter, QString::number(command % 100));
    return pixmap;
}

} // namespace

// m_prompt is declared before m_tools in the class and so is built first; m_tools is given its
// address. Keep that order.
SDIDecFrame::SDIDecFrame(const zqflashWindow::Context &context, bool alternateIcon, Options options)
    : m_context(context)
    , m_options(std::move(options))
    , m_iconGroup(alternateIcon ? 1002 : 1001)
    , m_prompt(this)
    , m_tools(context.paths.sharedSettingsFile(), &m_prompt)
{
    setObjectName(QStringLiteral("ZQFLASH"));
    setWindowTitle(kTitle);
    setWindowIcon(QIcon(QStringLiteral(":/zqflash/icon%1.xpm").arg(m_iconGroup)));
    // A glyph source given by the caller wins. The lambda holds the module by plain pointer, so
    // the texts must outlive the frame. With null or other texts the source stays unset and
    // glyph() draws placeholders.
    if (!m_options.glyph) {
        if (const auto *module = dynamic_cast<const LanguageModule *>(context.texts))
            m_options.glyph = [module](int command) { return module->glyph(command); };
    }
    if (!m_options.openUrl)
        m_options.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };

    // The tool entries are read once, here: a program path set later brings no menu entry or
    // button until the frame is built again.
    const platform::PrivateProfile shared(context.paths.sharedSettingsFile());
    TFlatControlBar::Choice choice;
    choice.usbCapi = context.usbCapi;
    choice.standardCapi = context.standardCapi;
    choice.configurationProgram = !shared.readString("applications", "PathZQRem").isEmpty();
    choice.lcrServer = !shared.readString("applications", "PathZQLCRsrv").isEmpty();

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bar = new TFlatControlBar(central);
    m_window = new zqflashWindow(context, this, central);
    layout->addWidget(m_bar);
    layout->addWidget(m_window, 1);
    setCentralWidget(central);

    // The bar and the main window must exist by now: buildControlBar fills m_bar, and
    // updateCommandStates below asks m_window.
    buildMenu(choice);
    buildControlBar(choice);
    statusBar()->setSizeGripEnabled(false);

    // Help requests of the dialogs come here.
    TGrayDialog::setHelpHandler([self = QPointer<SDIDecFrame>(this)](int file, int) {
        // The handler is shared by all gray dialogs and not tied to this frame's life, so the
        // guarded pointer is tested first. A file of -1 opens nothing.
        if (self && file != -1)
            self->openHelp();
    });
    updateCommandStates();
}

SDIDecFrame::~SDIDecFrame() { TGrayDialog::setHelpHandler(nullptr); }

QString SDIDecFrame::text(int number) const { return m_context.texts ? m_context.texts->text(number) : QString(); }

QPixmap SDIDecFrame::glyph(int command) const
{
    if (m_options.glyph) {
        QPixmap pixmap;
        const QByteArray png = m_options.glyph(command);
        // Empty data and data that does not load as PNG both end in the placeholder, so a tool-bar
        // button always has a picture.
        if (!png.isEmpty() && pixmap.loadFromData(png, "PNG"))
            return pixmap;
    }
    return placeholderGlyph(command);
}

QAction *SDIDecFrame::addCommand(QMenu *menu, int command)
{
    QAction *a = menu->addAction(text(LanguageKey::kMenuText + command));
    a->setObjectName(QStringLiteral("command%1").arg(command));
    a->setStatusTip(text(LanguageKey::kMenuHint + command));
    // Qt flips a checkable action's mark on the click itself; updateCommandStates at the end of
    // command() sets it back to what the main window says.
    a->setCheckable(hasCheckMark(command));
    // The state comes from the main window: a click only asks for the command.
    connect(a, &QAction::triggered, this, [this, command] { this->command(command); });
    // One action is kept for each command, so a command may stand in one menu only: a second entry
    // would replace the first here, and the first would no longer get its states.
    m_actions.insert(command, a);
    return a;
}

void SDIDecFrame::buildMenu(const TFlatControlBar::Choice &choice)
{
    QMenu *file = menuBar()->addMenu(text(LanguageKey::kFileMenu));
    for (int id : { 101, 104, 105, 106, 109, 111 })
        addCommand(file, id);
    file->addSeparator();
    addCommand(file, 103);
    if (choice.configurationProgram || choice.lcrServer)
        file->addSeparator();
    if (choice.configurationProgram)
        addCommand(file, kConfigurationProgram);
    if (choice.lcrServer)
        addCommand(file, kLcrServer);
    file->addSeparator();
    addCommand(file, LanguageKey::kExitCommand);
    QMenu *device = menuBar()->addMenu(text(LanguageKey::kDeviceMenu));
    for (int id : { 107, 166, 108 })
        addCommand(device, id);
    QMenu *help = menuBar()->addMenu(text(LanguageKey::kHelpMenu));
    addCommand(help, kHelp);
    addCommand(help, kAbout);
    // The main window's state can change without a command from here, so the entries are refreshed
    // each time a menu opens.
    for (QMenu *m : { file, device, help })
        connect(m, &QMenu::aboutToShow, this, &SDIDecFrame::updateCommandStates);
}

void SDIDecFrame::buildControlBar(const TFlatControlBar::Choice &choice)
{
    for (const TFlatControlBar::Gadget &g : TFlatControlBar::gadgetsFor(choice)) {
        if (g.command == 0) {
            m_bar->addSeparator(g.separatorWidth);
            continue;
        }
        // The button is as large as its glyph, as the module draws it.
        const QPixmap pixmap = glyph(g.command);
        TFlatButtonGadget *b = m_bar->addButton(g.command, QIcon(pixmap));
        b->setIconSize(pixmap.size());
        b->setCheckable(hasCheckMark(g.command));
        // The tool tip is the menu text without its & marks and without the shortcut after the
        // tab: &Start, tab, F5 would give Start.
        b->setToolTip(
            text(LanguageKey::kMenuText + g.command).remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0));
    }
    connect(m_bar, &TFlatControlBar::commandTriggered, this, &SDIDecFrame::command);
    connect(m_bar, &TFlatControlBar::hintRequested, this, [this](int command) {
        if (command == 0)
            statusBar()->clearMessage();
        else
            statusBar()->showMessage(text(LanguageKey::kMenuHint + command));
    });
}

void SDIDecFrame::updateCommandStates()
{
    // Only the main window's commands are touched; help, about, exit and the tools stay enabled.
    for (int id : kWindowCommands) {
        const bool enabled = m_window->commandEnabled(id);
        const bool checked = hasCheckMark(id) && m_window->commandChecked(id);
        // Either lookup may be null: 104 and 105 have no button, and 166 and 108 have one only
        // with their CAPI library. setChecked on an action does not emit triggered, so no command
        // runs from here.
        if (QAction *a = m_actions.value(id)) {
            a->setEnabled(enabled);
            a->setChecked(checked);
        }
        if (TFlatButtonGadget *b = m_bar->button(id)) {
            b->setEnabled(enabled);
            b->setChecked(checked);
        }
    }
}

void SDIDecFrame::command(int id)
{
    switch (id) {
    case kAbout: {
        zqflashAboutDlg about(this, m_context.texts);
        about.exec();
        break;
    }
    case kHelp:
        openHelp();
        break;
    case kConfigurationProgram:
        m_tools.run(ToolStart::configurationProgram(), m_window->numberText());
        break;
    case kLcrServer:
        m_tools.run(ToolStart::lcrServer(), m_window->numberText());
        break;
    case LanguageKey::kExitCommand:
        // closeEvent decides whether the window really closes; during a job it only notes the
        // wish.
        close();
        return;
    default:
        // Tested again here because command() is public: an unknown or disabled id does nothing.
        if (isWindowCommand(id) && m_window->commandEnabled(id))
            m_window->command(id);
        break;
    }
    updateCommandStates();
    // A close that was put off during a job is made up for here, once the command that ran the job
    // returns. A command that came in while the job still runs leaves it pending. The flag is
    // cleared before close(), so if canClose() refuses, the next command does not try again.
    if (m_closePending && !m_window->jobRunning()) {
        m_closePending = false;
        close();
    }
}

void SDIDecFrame::openHelp()
{
    const QString file = m_context.paths.helpFile(m_context.paths.language());
    // A missing help file counts as not opened, whatever the viewer says.
    m_helpOpened = QFileInfo(file).isFile() && m_options.openUrl(QUrl::fromLocalFile(file));
}

bool SDIDecFrame::executeCommand(const QByteArray &command)
{
    // Numbers are set while the text is walked, so an error does not take them back: [setnumber
    // "12"][foo] sets 12 and still returns false.
    const bool done = walkDdeCommands(command, [this](const QString &number) { m_window->setNumberText(number); });
    if (!done) {
        // Shown once the execute is acknowledged: the client's transaction
        // does not wait on the user's click.
        QTimer::singleShot(0, this, [this, command] { showDdeError(command); });
    }
    return done;
}

void SDIDecFrame::showDdeError(const QByteArray &command)
{
    // A modal box inside a job's waits would hold the job up while the
    // exchange waits on the line: it comes once the job has ended.
    if (m_window->jobRunning()) {
        // The command is captured by value, as the caller's text may be gone by then. With this as
        // the timer's context, nothing is called after the frame is destroyed.
        QTimer::singleShot(kDdeErrorRetryMs, this, [this, command] { showDdeError(command); });
        return;
    }
    // Cut at the first zero, as walkDdeCommands does, so the box shows just the text that was
    // walked.
    const int zero = command.indexOf('\0');
    const QString shown = text(kDdeErrorText) + QStringLiteral("\r\n\r\n")
        + QString::fromLocal8Bit(zero < 0 ? command : command.left(zero));
    // Emitted before exec(), which returns only after the user has closed the box.
    Q_EMIT ddeErrorShown(shown);
    QMessageBox box(QMessageBox::NoIcon, text(kDdeErrorCaption), shown, QMessageBox::Ok, m_window);
    // The text comes from another program; without this, Qt could take something that looks like
    // markup for rich text and not show it as it was sent.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void SDIDecFrame::stateText(int, char *)
{
    // State, StateId and PBXId are answered with an empty text.
}

void SDIDecFrame::closeEvent(QCloseEvent *event)
{
    // A close during a job (its waits let the click through) counts as
    // Cancel and comes once the job has ended: hidden, a job in its loop
    // would go on calling the exchange.
    if (m_window->jobRunning()) {
        // Read at the end of command(), which then calls close() again. requestCancel() only asks,
        // so the job is still running when this event is ignored.
        m_closePending = true;
        m_window->requestCancel();
        event->ignore();
        return;
    }
    // Reached only with no job running. A refusal keeps the window open and leaves no close
    // pending.
    if (m_window->canClose())
        event->accept();
    else
        event->ignore();
}

} // namespace zq::flash
