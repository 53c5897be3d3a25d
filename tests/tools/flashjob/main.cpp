// flashjob: runs one job of zqflashFile on a program folder from the command
// line, with text stand-ins for the progress dialog, the message boxes and
// the log list.
//
//   flashjob --folder DIR --descriptor FILE --job 1..4 [--loop [--rounds N]]
//            [--answer yes|no|ok|cancel]... [--port COMn] [--seed N]
//            [--language FILE.ln3]
//
// The folder's "zqflash.ini" holds the port mapping ([Devices] COMn) and the
// access code ([Remote] Code, protected or in clear); the descriptor is named
// as in the software list, relative to the folder. Without a language
// module every text shows its number ("[6011]"). Log lines go to stdout,
// progress texts and message boxes to stderr. Answers are taken in order
// (then Yes or Ok). Exit 0, or 1 with "error <code>" printed; 2 for usage.
#include "zqflash/core/language_module.h"
#include "zqflash/jobs/flash_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <deque>

using namespace zq::flash;

namespace {

volatile std::sig_atomic_t g_cancelled = 0;

void onInterrupt(int) { g_cancelled = 1; }

void out(FILE *f, const QString &line)
{
    std::fprintf(f, "%s\n", line.toUtf8().constData());
    std::fflush(f);
}

// Every text shows its number, e.g. "[6004]", and takes its arguments after it.
class NumberTexts : public TextTable
{
public:
    QString text(int number) const override { return QStringLiteral("[%1]").arg(number); }
};

class TextStatus : public StatusSink
{
public:
    void setText(const QString &text) override { out(stderr, QStringLiteral("status: ") + text); }
    void setRange(int, int) override { }
    void setProgress(int) override { }
    void enableCancel(bool) override { }
    bool isCancelled() const override { return g_cancelled != 0; }
};

class TextPrompt : public UserPrompt
{
public:
    std::deque<Answer> answers;

    Answer message(const QString &caption, const QString &text, Icon, Buttons buttons) override
    {
        const bool yesNo = buttons == Buttons::YesNo || buttons == Buttons::YesNoCancel;
        Answer a = yesNo ? Answer::Yes : Answer::Ok;
        if (buttons != Buttons::Ok && !answers.empty()) {
            a = answers.front();
            answers.pop_front();
        }
        // yes and ok, no and cancel stand for each other.
        if (yesNo && (a == Answer::Ok || a == Answer::Cancel))
            a = a == Answer::Ok ? Answer::Yes : Answer::No;
        if (!yesNo && (a == Answer::Yes || a == Answer::No))
            a = a == Answer::Yes ? Answer::Ok : Answer::Cancel;
        if (buttons == Buttons::Ok)
            a = Answer::Ok;
        static const char *const names[] = { "ok", "cancel", "yes", "no" };
        out(stderr, QStringLiteral("box: %1: %2 -> %3").arg(caption, text, QLatin1String(names[static_cast<int>(a)])));
        return a;
    }
};

class TextWindows : public JobWindows
{
public:
    std::unique_ptr<StatusSink> openStatus(const QString &) override { return std::make_unique<TextStatus>(); }
    UserPrompt &prompt() override { return m_prompt; }
    TextPrompt m_prompt;
};

class StdoutLog : public LogSink
{
public:
    void addLine(const QString &line) override
    {
        out(stdout, line);
        ++m_lines;
    }
    int lineCount() const override { return m_lines; }
    void clear() override { m_lines = 0; }

private:
    int m_lines = 0;
};

int usage(const QString &why)
{
    out(stderr, QStringLiteral("flashjob: ") + why);
    out(stderr,
        QStringLiteral("usage: flashjob --folder DIR --descriptor FILE --job 1..4 [--loop [--rounds N]]\n"
                       "                [--answer yes|no|ok|cancel]... [--port COMn] [--seed N]\n"
                       "                [--language FILE.ln3]"));
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    QString folder, descriptor, language, port = QStringLiteral("COM1");
    int job = 0, rounds = 1;
    quint32 seed = 0;
    bool loop = false;
    TextWindows windows;
    static const QStringList answerNames
        = { QStringLiteral("ok"), QStringLiteral("cancel"), QStringLiteral("yes"), QStringLiteral("no") };
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        bool ok = true;
        if (a == QLatin1String("--loop")) {
            loop = true;
        } else if (!hasValue) {
            return usage(QStringLiteral("unknown option or missing value: ") + a);
        } else if (a == QLatin1String("--folder")) {
            folder = args[++i];
        } else if (a == QLatin1String("--descriptor")) {
            descriptor = args[++i];
        } else if (a == QLatin1String("--job")) {
            job = args[++i].toInt(&ok);
        } else if (a == QLatin1String("--rounds")) {
            rounds = args[++i].toInt(&ok);
        } else if (a == QLatin1String("--language")) {
            language = args[++i];
        } else if (a == QLatin1String("--port")) {
            port = args[++i];
        } else if (a == QLatin1String("--seed")) {
            seed = args[++i].toUInt(&ok, 0);
        } else if (a == QLatin1String("--answer")) {
            const int n = answerNames.indexOf(args[++i].toLower());
            ok = n >= 0;
            if (ok)
                windows.m_prompt.answers.push_back(static_cast<UserPrompt::Answer>(n));
        } else {
            return usage(QStringLiteral("unknown option: ") + a);
        }
        if (!ok)
            return usage(QStringLiteral("bad value of ") + a);
    }
    if (folder.isEmpty() || descriptor.isEmpty() || job < 1 || job > 4 || rounds < 1)
        return usage(QStringLiteral("--folder, --descriptor and --job 1..4 are needed"));
    if (!QDir(folder).exists())
        return usage(QStringLiteral("no such folder: ") + folder);
    std::signal(SIGINT, onInterrupt);

    Profile settings(QDir(folder).filePath(QStringLiteral("zqflash.ini")));
    settings.Read();
    NumberTexts numbers;
    LanguageModule module;
    if (!language.isEmpty() && !module.load(language))
        return usage(QStringLiteral("language module: ") + module.errorString());
    const TextTable &texts = language.isEmpty() ? static_cast<const TextTable &>(numbers) : module;
    SteadyWaitContext wait;
    StdoutLog log;
    SharedCfg software;
    zqflashFile::Environment env;
    env.windows = &windows;
    env.log = &log;
    env.settings = &settings;
    env.texts = &texts;
    env.wait = &wait;
    env.software = &software;
    env.programFolder = folder;
    env.workingDirectory = folder;
    env.descriptorSeed = seed;
    zqflashFile flasher(env);
    flasher.SetDescriptorFile(descriptor);

    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        auto device = std::make_unique<TComPort>(port + QStringLiteral(":9600,n,8,1"), &settings,
            QDir(folder).filePath(QStringLiteral("zqsoft.ini")), &wait, &texts);
        const bool goOn = flasher.Flash(std::move(device), job, loop, false);
        if (flasher.lastError() || !goOn)
            failed = flasher.lastError() ? flasher.lastError() : -1;
        if (!goOn || !loop)
            break;
    }
    if (failed) {
        out(stdout, QStringLiteral("error %1").arg(failed));
        return 1;
    }
    return 0;
}
