// The flasher's main window: its controls and their layout, the software
// list and its table, the commands and the device of every job.
#include "zqflash/app/main_window.h"

#include "platform/private_profile.h"
#include "platform/protected_secret.h"
#include "zqflash/app/copy_list_box.h"
#include "zqflash/app/descriptor_seed.h"
#include "zqflash/app/tab_delegate.h"
#include "zqflash/comm/comm_device.h"
#include "zqflash/comm/comm_transfer.h"
#include "zqflash/core/access_code.h"
#include "zqflash/core/txerr.h"
#include "zqflash/gray_dialog.h"
#include "zqflash/message_box_prompt.h"
#include "zqflash/status_dialog.h"
#include "zqflash/zqisdn/capi_access.h"
#include "zqflash/zqisdn/s0_port.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace zq::flash {

namespace {

const QString kCaption = QStringLiteral("ZQ-Flash");
const QString kLegalFile = QStringLiteral("legal_de.txt");
constexpr int kNoCode = kNoAccessCode;
constexpr int kLegalDialog = 666;
constexpr int kMaxLegalText = 10000;
constexpr int kMaxSelectedPath = 500;
constexpr int kMaxMessage = 599;
constexpr int kTimeout = 60000;
constexpr int kIncomingTimeout = 30000;
constexpr int kMaxFrameLength = 4000;
constexpr int kTabStop = 90; // dialog units
constexpr int kHorizontalExtent = 1000; // pixels the lists scroll sideways

// Language texts of the window.
enum Text {
    kTitleText = 8001,
    kJob4Question = 8002,
    kLogLabelText = 8003,
    kSoftwareLabelText = 8004,
    kNoDescriptorText = 8005,
    kIsdnLabelText = 8006,
    kSerialLabelText = 8007,
    kCodeRefusedText = 8010,
    kNumberTooLongText = 8011,
    kCodeLabelText = 7654,
};

QRect box(int left, int top, int right, int bottom) { return QRect(left, top, right - left, bottom - top); }

// One to four decimal digits.
bool isCode(const QString &text)
{
    if (text.isEmpty() || text.size() > 4)
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Adds a descriptor's entry to the type's list, in ascending class order.
void addSoftwareEntry(SharedCfg &table, const QByteArray &type, int classNumber, const QByteArray &classText,
    const QByteArray &descriptorFile)
{
    const QByteArray countKey = type + "_COUNT";
    const QByteArray listKey = type + "_LIST";
    int count = table.GetInt(countKey) + 1;
    QByteArray list = table.Get(listKey);
    if (list.isEmpty()) {
        list = "01 Softwareliste\t";
        ++count;
    }
    table.SetInt(countKey, count);

    const QByteArray entry = QString::asprintf("%.2i", classNumber).toLatin1() + ' ' + classText;
    QList<QByteArray> entries = list.split('\t');
    if (!entries.isEmpty() && entries.last().isEmpty())
        entries.removeLast();
    int at = entries.size();
    for (int i = 0; i < entries.size(); ++i) {
        if (decimalValue(entries[i].left(2)) > classNumber) {
            at = i;
            break;
        }
    }
    entries.insert(at, entry);
    QByteArray joined;
    for (const QByteArray &e : entries)
        joined += e + '\t';
    table.Set(listKey, joined);
    table.Set(type + "_CLASS_" + QByteArray::number(classNumber), descriptorFile);
}

} // namespace

// The windows a job opens: the progress dialog owned by the frame and the
// frame's message boxes. It remembers the open dialog, so that a session
// end during a job can press its Cancel.
class FrameJobWindows : public JobWindows
{
public:
    explicit FrameJobWindows(QWidget *owner)
        : m_owner(owner)
        , m_prompt(owner)
    {
    }

    std::unique_ptr<StatusSink> openStatus(const QString &caption) override
    {
        auto dialog = std::make_unique<TStatusDialog>(m_owner.data(), caption, true, 0, 0);
        m_current = dialog.get();
        if (m_cancelPending)
            dialog->cancel();
        return dialog;
    }

    UserPrompt &prompt() override { return m_prompt; }

    // Cancel of the open dialog, and of any the running job opens later.
    // The job's boxes then answer themselves: at a session end nobody is
    // there to click them, and the program must still save and end.
    void cancel()
    {
        m_cancelPending = true;
        m_prompt.quiet = true;
        if (m_current)
            m_current->cancel();
    }
    void reset()
    {
        m_cancelPending = false;
        m_prompt.quiet = false;
    }

private:
    class Prompt : public UserPrompt
    {
    public:
        explicit Prompt(QWidget *owner)
            : m_boxes(owner)
        {
        }
        QString ownerTitle() const override { return m_boxes.ownerTitle(); }
        Answer message(const QString &caption, const QString &text, Icon icon, Buttons buttons) override
        {
            if (!quiet)
                return m_boxes.message(caption, text, icon, buttons);
            return buttons == Buttons::Ok ? Answer::Ok : buttons == Buttons::OkCancel ? Answer::Cancel : Answer::No;
        }
        bool quiet = false;

    private:
        MessageBoxPrompt m_boxes;
    };

    QPointer<QWidget> m_owner;
    Prompt m_prompt;
    QPointer<TStatusDialog> m_current;
    bool m_cancelPending = false;
};

zqflashWindow::zqflashWindow(const Context &context, QWidget *frame, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_frame(frame)
    , m_settings(context.paths.flasherSettingsFile())
    , m_wait(std::make_unique<SteadyWaitContext>())
    , m_log(new TCopyListBox(context.texts, this))
    , m_software(new QListWidget(this))
    , m_ports(new QComboBox(this))
    , m_speeds(new QComboBox(this))
    , m_number(new QLineEdit(this))
    , m_code(new QLineEdit(this))
    , m_logLabel(new QLabel(this))
    , m_softwareLabel(new QLabel(this))
    , m_deviceLabel(new QLabel(this))
    , m_codeLabel(new QLabel(this))
{
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    m_log->setObjectName(QStringLiteral("logList"));
    m_software->setObjectName(QStringLiteral("softwareList"));
    m_software->setSortingEnabled(true);
    m_ports->setObjectName(QStringLiteral("portList"));
    m_speeds->setObjectName(QStringLiteral("speedList"));
    m_number->setObjectName(QStringLiteral("numberField"));
    m_number->setMaxLength(kNumberLimit);
    m_code->setObjectName(QStringLiteral("codeField"));
    m_code->setMaxLength(kCodeLimit);
    m_code->setEchoMode(QLineEdit::Password);
    m_codeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel *label : { m_logLabel, m_softwareLabel, m_deviceLabel, m_codeLabel })
        label->setTextFormat(Qt::PlainText);

    m_log->setItemDelegate(new TabStopDelegate(kTabStop, kHorizontalExtent, m_log));
    m_software->setItemDelegate(new TabStopDelegate(kTabStop, kHorizontalExtent, m_software));

    connect(m_software, &QListWidget::currentRowChanged, this, &zqflashWindow::takeDescriptor);
    // A number set longer than the field's limit (by DDE) keeps the longer
    // limit until the user has shortened it.
    connect(m_number, &QLineEdit::textEdited, this, [this](const QString &typed) {
        if (typed.size() <= kNumberLimit)
            m_number->setMaxLength(kNumberLimit);
    });

    m_settings.Read();
    // The job reads the code in clear from memory; the file keeps it protected.
    const int code = ReadAccessCode(&m_settings);
    m_settings.SetInt("Remote", "Code", code);
    m_serial = m_settings.GetInt("Mode", "mode", 0) == 0;
}

zqflashWindow::~zqflashWindow() = default;

QString zqflashWindow::text(int number) const { return m_context.texts ? m_context.texts->text(number) : QString(); }

QWidget *zqflashWindow::owner() const { return m_frame ? m_frame : const_cast<zqflashWindow *>(this); }

bool zqflashWindow::setUp()
{
    m_seed = loadDescriptorSeed(m_context.paths.programFolder);

    m_windows = std::make_unique<FrameJobWindows>(owner());
    zqflashFile::Environment env;
    env.windows = m_windows.get();
    env.log = m_log;
    env.settings = &m_settings;
    env.texts = m_context.texts;
    env.wait = m_wait.get();
    env.software = &m_table;
    env.programFolder = m_context.paths.programFolder;
    env.workingDirectory = m_context.paths.workingDirectory;
    env.descriptorSeed = m_seed;
    m_job = m_context.makeJob ? m_context.makeJob(env) : std::make_unique<zqflashFile>(env);

    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(14);
    font.setWeight(QFont::Normal);
    for (QWidget *control : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        control->setFont(font);
    m_codeLabel->setText(text(kCodeLabelText));

    const int code = ReadAccessCode(&m_settings);
    m_code->setText(code == kNoCode ? QString() : QString::number(code));

    for (int port = 1; port <= 6; ++port)
        m_ports->addItem(QStringLiteral("COM%1").arg(port));
    m_ports->setCurrentIndex(qBound(0, m_settings.GetInt("Port", "port", 1) - 1, m_ports->count() - 1));
    for (const char *speed : { "9600", "19200", "38400", "57600", "115200" })
        m_speeds->addItem(QLatin1String(speed));
    m_speeds->setCurrentIndex(qBound(0, m_settings.GetInt("Port", "speedV", 1) - 1, m_speeds->count() - 1));

    m_logLabel->setText(text(kLogLabelText));
    m_softwareLabel->setText(text(kSoftwareLabelText));

    buildSoftwareList();
    if (m_software->count() == 0) {
        const QString message = fillText(text(kNoDescriptorText), { m_context.paths.workingDirectory });
        MessageBoxPrompt(this).message(
            text(kTitleText), message.left(kMaxMessage), UserPrompt::Icon::Exclamation, UserPrompt::Buttons::Ok);
    }

    m_software->setCurrentRow(0);
    takeDescriptor(m_software->currentRow());
    updateDeviceFields();
    m_log->setFocus();
    layOut();

    return !m_context.legalRequired || showLegalText();
}

void zqflashWindow::buildSoftwareList()
{
    const QDir updates(QDir(m_context.paths.workingDirectory).filePath(QStringLiteral("updates")));
    // Matched without regard to case, and listed under the file's own name:
    // lower-casing it would open nothing on a file system that minds case.
    // Regular files only: a pipe of that name would block the reading.
    const QStringList names = updates.entryList({ QStringLiteral("*.fwd") }, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        const QString file = QStringLiteral("updates/") + name;
        m_job->SetDescriptorFile(file);
        Profile descriptor(updates.filePath(name), kDescriptorMultiplier, kDescriptorAddend, m_seed);
        descriptor.Read();
        const QString line = descriptor.text("INFO", "type", QStringLiteral("?")) + QStringLiteral("\t [")
            + descriptor.text("INFO", "version", QStringLiteral("?")) + QStringLiteral("]\t") + file;
        m_software->addItem(line);
        addSoftwareEntry(m_table, descriptor.GetString("INFO", "type", "?"), descriptor.GetInt("INFO", "class", 0),
            descriptor.GetString("INFO", "classtext", "?"), QFile::encodeName(file));
    }
}

void zqflashWindow::takeDescriptor(int row)
{
    const QListWidgetItem *item = row >= 0 ? m_software->item(row) : nullptr;
    if (!item || !m_job)
        return;
    const QString line = item->text();
    const int first = line.indexOf(QLatin1Char('\t'));
    const int second = first < 0 ? -1 : line.indexOf(QLatin1Char('\t'), first + 1);
    if (second < 0)
        return;
    m_job->SetDescriptorFile(line.mid(second + 1, kMaxSelectedPath));
}

void zqflashWindow::updateDeviceFields()
{
    m_ports->setVisible(m_serial);
    m_speeds->setVisible(m_serial);
    m_number->setVisible(!m_serial);
    m_code->setVisible(!m_serial);
    m_codeLabel->setVisible(!m_serial);
    m_deviceLabel->setText(text(m_serial ? kSerialLabelText : kIsdnLabelText));
}

void zqflashWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layOut();
}

void zqflashWindow::layOut()
{
    const int w = width();
    const int h = w / 2;
    const int H = height();
    m_logLabel->setGeometry(box(5, 7, h, 25));
    m_log->setGeometry(box(5, 28, h - 5, H - 5));
    m_softwareLabel->setGeometry(box(h + 5, 7, 2 * h, 25));
    m_software->setGeometry(box(h + 5, 28, 2 * h - 5, H - 75));
    m_deviceLabel->setGeometry(box(h + 5, H - 64, 2 * h - 5, H - 32));
    m_deviceLabel->repaint();
    m_number->setGeometry(box(h + 5, H - 30, 2 * h - 120, H - 10));
    m_codeLabel->setGeometry(box(2 * h - 115, H - 30, 2 * h - 70, H - 10));
    m_code->setGeometry(box(2 * h - 65, H - 30, 2 * h - 5, H - 10));
    // The combo boxes' rectangles reach down to H + 100 for their drop-down
    // list; Qt opens that itself, so the box takes the field's height.
    m_ports->setGeometry(box(h + 5, H - 30, h + 100, H - 10));
    m_speeds->setGeometry(box(h + 135, H - 30, h + 230, H - 10));
}

QString zqflashWindow::numberText() const { return m_number->text(); }

void zqflashWindow::setNumberText(const QString &text)
{
    m_number->setMaxLength(qMax(kNumberLimit, text.size()));
    m_number->setText(text);
}

void zqflashWindow::refuse(int textNumber, const QString &fallback)
{
    const QString message = text(textNumber);
    MessageBoxPrompt(owner()).message(text(kTitleText), message.isEmpty() ? fallback : message,
        UserPrompt::Icon::Exclamation, UserPrompt::Buttons::Ok);
}

bool zqflashWindow::saveCode()
{
    const QString typed = m_code->text().left(9);
    int code = kNoCode;
    if (!typed.isEmpty() && !typed.contains(QLatin1Char('-'))) {
        // Anything but one to four digits is refused, never cut: a cut code
        // would log in with another number than the one typed.
        if (!isCode(typed)) {
            refuse(kCodeRefusedText, QStringLiteral("The access code must be one to four digits."));
            return false;
        }
        code = typed.toInt();
    }
    m_settings.SetInt("Remote", "Code", code);
    return true;
}

std::unique_ptr<TCommDevice> zqflashWindow::makeDevice()
{
    const QString shared = m_context.paths.sharedSettingsFile();
    if (m_serial) {
        const QString speed = m_speeds->currentText().left(14);
        m_settings.SetInt("Port", "speedV", m_speeds->currentIndex() + 1);
        m_settings.SetString("Port", "speed", speed.toLatin1());
        const QString settings = QStringLiteral("COM%1:9600,n,8,1").arg(m_ports->currentIndex() + 1);
        return std::make_unique<TComPort>(settings, &m_settings, shared, m_wait.get(), m_context.texts);
    }
    QString digits;
    for (QChar c : numberText()) {
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('#') || c == QLatin1Char('*'))
            digits += c;
    }
    const platform::PrivateProfile zqset(platform::zqsetIniPath());
    const QByteArray prefix = digits.isEmpty() ? zqset.readString("General", "InternalPhoneNum", "9997")
                                               : zqset.readString("General", "RemotePrefix");
    const QString number = QString::fromLatin1(prefix) + digits;
    // The ISDN request holds 99 characters: a longer number is refused
    // rather than dialled cut.
    if (number.size() > kMaxDialled) {
        refuse(kNumberTooLongText, QStringLiteral("The number to dial is longer than 99 characters."));
        return nullptr;
    }
    const int mode = platform::PrivateProfile(shared).readInt("interface", "LocalMode", 0) == 1 ? 1 : 2;
    return std::make_unique<TS0Port>(
        number, &m_settings, shared, m_wait.get(), m_context.texts, kTimeout, mode, kMaxFrameLength);
}

std::unique_ptr<TCommDevice> zqflashWindow::makeIncomingDevice()
{
    return std::make_unique<TS0Port>(QString(), &m_settings, m_context.paths.sharedSettingsFile(), m_wait.get(),
        m_context.texts, kIncomingTimeout, 2, kMaxFrameLength);
}

bool zqflashWindow::runJob(std::unique_ptr<TCommDevice> device, int jobType, bool loop, bool incoming)
{
    if (!device)
        return false;
    m_jobRunning = true;
    bool goOn = false;
    // The job catches its own errors; nothing may cross into Qt's slots.
    try {
        goOn = m_job->Flash(std::move(device), jobType, loop, incoming);
    } catch (const TXErr &e) {
        e.Show(m_windows->prompt());
    } catch (const std::exception &e) {
        qWarning("zqflashWindow::runJob: %s", e.what());
    }
    m_jobRunning = false;
    return goOn && !m_cancelRequested;
}

void zqflashWindow::runUpdate()
{
    if (!saveCode())
        return;
    bool goOn = false;
    do {
        if (m_loop)
            m_job->ClearList();
        goOn = runJob(makeDevice(), 1, m_loop, false);
    } while (m_loop && goOn);
}

void zqflashWindow::runIncoming()
{
    if (!saveCode())
        return;
    m_job->ClearList();
    while (runJob(makeIncomingDevice(), 1, true, true)) { }
}

void zqflashWindow::runOnce(int jobType)
{
    if (!saveCode())
        return;
    if (jobType == 4
        && MessageBoxPrompt(this).message(
               text(kTitleText), text(kJob4Question), UserPrompt::Icon::Exclamation, UserPrompt::Buttons::YesNo)
            != UserPrompt::Answer::Yes)
        return;
    runJob(makeDevice(), jobType, jobType == 3 ? false : m_loop, false);
}

void zqflashWindow::command(int id)
{
    // One job at a time: a command that arrives while one runs (through
    // DDE or a timer) is dropped.
    if (m_jobRunning || !m_job)
        return;
    m_cancelRequested = false;
    m_windows->reset();
    switch (id) {
    case kUpdate:
        runUpdate();
        break;
    case kClearLog:
        m_job->ClearList();
        break;
    case kLoop:
        m_loop = !m_loop;
        break;
    case kIncomingCalls:
        runIncoming();
        break;
    case kSoftwareState:
        runOnce(3);
        break;
    case kSerialDevice:
        m_serial = true;
        updateDeviceFields();
        break;
    case kCapiDevice:
        CAPIFunctions::SetUseUsb(false);
        m_serial = false;
        updateDeviceFields();
        m_number->setFocus();
        break;
    case kJob2:
        runOnce(2);
        break;
    case kJob4:
        runOnce(4);
        break;
    case kUsbCapiDevice:
        m_serial = false;
        CAPIFunctions::SetUseUsb(true);
        updateDeviceFields();
        break;
    default:
        break;
    }
}

bool zqflashWindow::commandEnabled(int id) const
{
    switch (id) {
    case kCapiDevice:
        return m_context.standardCapi;
    case kUsbCapiDevice:
        return m_context.usbCapi;
    default:
        return true;
    }
}

bool zqflashWindow::commandChecked(int id) const
{
    switch (id) {
    case kLoop:
        return m_loop;
    case kSerialDevice:
        return m_serial;
    case kCapiDevice:
        return !m_serial && !CAPIFunctions::UseUsb();
    case kUsbCapiDevice:
        return !m_serial && CAPIFunctions::UseUsb();
    default:
        return false;
    }
}

bool zqflashWindow::canClose()
{
    m_settings.SetInt("Mode", "mode", m_serial ? 0 : 1);
    m_settings.SetInt("Port", "port", m_ports->currentIndex() + 1);
    // Written protected; memory keeps the clear code for the next job. No
    // key for protecting it: the code is not written at all.
    const QByteArray clear = m_settings.GetString("Remote", "Code");
    if (!clear.isEmpty())
        m_settings.SetString("Remote", "Code", platform::protectSecret(clear).toLatin1());
    if (!m_settings.Write())
        qWarning("zqflashWindow: settings not saved: %s", qPrintable(m_settings.errorString()));
    m_settings.SetString("Remote", "Code", clear);
    return true;
}

void zqflashWindow::requestCancel()
{
    if (!m_jobRunning)
        return;
    m_cancelRequested = true;
    if (m_windows)
        m_windows->cancel();
}

QString zqflashWindow::legalText() const
{
    QFile file(QDir(m_context.paths.workingDirectory).filePath(kLegalFile));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray joined;
    while (!file.atEnd() && joined.size() < kMaxLegalText) {
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        joined += line + "\r\n";
    }
    // A longer file is cut at the buffer's size.
    return Profile::decodeText(joined.left(kMaxLegalText));
}

bool zqflashWindow::showLegalText()
{
    const QString legal = legalText();
    if (legal.isEmpty())
        return true;
    TGrayDialog dialog(owner());
    const QString caption = text(kLegalDialog);
    dialog.setWindowTitle(caption.isEmpty() ? kCaption : caption);
    auto *edit = new QPlainTextEdit(&dialog);
    edit->setObjectName(QStringLiteral("legalText"));
    edit->setReadOnly(true);
    edit->setPlainText(QString(legal).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    dialog.setOkButton(buttons->button(QDialogButtonBox::Ok));
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    dialog.resize(560, 420);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace zq::flash
