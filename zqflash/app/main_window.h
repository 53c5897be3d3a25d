// zqflashWindow: the client window of the flasher's frame. The log list on
// the left, the software list on the right with the device fields below it;
// it carries out the device and job commands of the tool bar and the menu,
// builds the software list and its table from the descriptors in
// "updates/", makes the device of every job and keeps "zqflash.ini".
#pragma once

#include "zqflash/core/cvariables.h"
#include "zqflash/core/job_interfaces.h"
#include "zqflash/core/profile.h"
#include "zqflash/core/program_paths.h"
#include "zqflash/jobs/flash_file.h"

#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;

namespace zq::flash {

class TCommDevice;
class TCopyListBox;
class FrameJobWindows;

class zqflashWindow : public QWidget
{
    Q_OBJECT
public:
    using JobFactory = std::function<std::unique_ptr<zqflashFile>(const zqflashFile::Environment &)>;

    // What start-up found out.
    struct Context
    {
        ProgramPaths paths;
        const TextTable *texts = nullptr; // the language module
        bool usbCapi = false; // the USB CAPI library is installed ("-u" sets it)
        bool standardCapi = false; // the standard CAPI library is installed
        bool legalRequired = false; // "-m"
        // Makes the job object; empty: a zqflashFile.
        JobFactory makeJob;
    };

    // Control ids, shared with the tool bar and the menu.
    enum Command {
        kUpdate = 101,
        kClearLog = 103,
        kLoop = 104,
        kIncomingCalls = 105,
        kSoftwareState = 106,
        kSerialDevice = 107,
        kCapiDevice = 108,
        kJob2 = 109,
        kJob4 = 111,
        kUsbCapiDevice = 166,
    };

    static constexpr int kNumberLimit = 25;
    static constexpr int kCodeLimit = 5;
    static constexpr int kMaxDialled = 99;

    // frame: owner of the message boxes and of the progress dialog.
    zqflashWindow(const Context &context, QWidget *frame, QWidget *parent = nullptr);
    ~zqflashWindow() override;

    // The set-up steps, run once after the frame is shown. False when the
    // user refused the legal text: the program then ends with -1.
    bool setUp();

    // Commands 101 to 166; a command runs its job to the end.
    void command(int id);
    bool commandEnabled(int id) const;
    bool commandChecked(int id) const;

    // The number field (the DDE command setnumber writes it).
    QString numberText() const;
    void setNumberText(const QString &text);
    QLineEdit *numberField() const { return m_number; }

    // Saves the settings; true when the window may close.
    bool canClose();
    bool jobRunning() const { return m_jobRunning; }
    // Session end or SIGTERM during a job: counts as Cancel; the caller
    // acts when jobRunning() turns false.
    void requestCancel();

    // What the window holds, for the frame and the tests.
    TCopyListBox *logList() const { return m_log; }
    QListWidget *softwareList() const { return m_software; }
    QComboBox *portList() const { return m_ports; }
    QComboBox *speedList() const { return m_speeds; }
    QLineEdit *codeField() const { return m_code; }
    QLabel *deviceLabel() const { return m_deviceLabel; }
    const SharedCfg &softwareTable() const { return m_table; }
    Profile &settings() { return m_settings; }
    zqflashFile *job() const { return m_job.get(); }
    quint16 descriptorSeed() const { return m_seed; }
    bool serialMode() const { return m_serial; }
    bool loopMode() const { return m_loop; }
    // The legal text as shown in dialog 666 (lines joined with "\r\n").
    QString legalText() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString text(int number) const;
    void layOut();
    void buildSoftwareList();
    void takeDescriptor(int row);
    void updateDeviceFields();
    bool saveCode();
    std::unique_ptr<TCommDevice> makeDevice();
    std::unique_ptr<TCommDevice> makeIncomingDevice();
    bool runJob(std::unique_ptr<TCommDevice> device, int jobType, bool loop, bool incoming);
    void runUpdate();
    void runIncoming();
    void runOnce(int jobType);
    bool showLegalText();
    void refuse(int textNumber, const QString &fallback);
    QWidget *owner() const;

    Context m_context;
    QWidget *m_frame;
    Profile m_settings;
    SharedCfg m_table;
    std::unique_ptr<WaitContext> m_wait;
    std::unique_ptr<FrameJobWindows> m_windows;
    std::unique_ptr<zqflashFile> m_job;
    TCopyListBox *m_log;
    QListWidget *m_software;
    QComboBox *m_ports;
    QComboBox *m_speeds;
    QLineEdit *m_number = nullptr;
    QLineEdit *m_code;
    QLabel *m_logLabel;
    QLabel *m_softwareLabel;
    QLabel *m_deviceLabel;
    QLabel *m_codeLabel;
    quint16 m_seed = 0;
    bool m_serial = true;
    bool m_loop = false;
    bool m_jobRunning = false;
    bool m_cancelRequested = false;
};

} // namespace zq::flash
