// The windows around a flash job in tests: every progress dialog the job
// opens writes into one RecordingStatus; the message boxes are scripted.
#pragma once

#include "zqflash/jobs/flash_file.h"
#include "zqflash_fakes.h"

#include <memory>

namespace zq::test {

class RecordingWindows : public zq::flash::JobWindows
{
public:
    std::unique_ptr<zq::flash::StatusSink> openStatus(const QString &caption) override
    {
        captions << caption;
        return std::make_unique<Dialog>(this);
    }
    zq::flash::UserPrompt &prompt() override { return boxes; }

    RecordingStatus status;
    ScriptedPrompt boxes;
    QStringList captions; // of the dialogs opened
    int open = 0; // dialogs open now

private:
    class Dialog : public zq::flash::StatusSink
    {
    public:
        explicit Dialog(RecordingWindows *w)
            : m_w(w)
        {
            ++m_w->open;
        }
        ~Dialog() override { --m_w->open; }
        void setText(const QString &text) override { m_w->status.setText(text); }
        void setRange(int low, int high) override { m_w->status.setRange(low, high); }
        void setProgress(int value) override { m_w->status.setProgress(value); }
        void enableCancel(bool enabled) override { m_w->status.enableCancel(enabled); }
        bool isCancelled() const override { return m_w->status.isCancelled(); }

    private:
        RecordingWindows *m_w;
    };
};

} // namespace zq::test
