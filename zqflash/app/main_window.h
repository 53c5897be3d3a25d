// zqflashWindow: the client window of the flasher's frame. The log list on
// the left, the software list on the right with the device fields below it;
// it carries out the device and job commands of the tool bar and the menu,
// builds the software list and its table from the descriptors in
// "updates/", makes the device of every job and keeps "zqflash.ini".
#pragma once

#include "zqflash/core/job_interfaces.h"
#include "zqflash/core/program_paths.h"

#include <QWidget>

class QLineEdit;

namespace zq::flash {

class zqflashWindow : public QWidget
{
    Q_OBJECT
public:
    // What start-up found out.
    struct Context
    {
        ProgramPaths paths;
        const TextTable *texts = nullptr; // the language module
        bool usbCapi = false; // the USB CAPI library is installed ("-u" sets it)
        bool standardCapi = false; // the standard CAPI library is installed
        bool legalRequired = false; // "-m"
    };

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

private:
    Context m_context;
    QWidget *m_frame;
    QLineEdit *m_number = nullptr;
    bool m_jobRunning = false;
};

} // namespace zq::flash
