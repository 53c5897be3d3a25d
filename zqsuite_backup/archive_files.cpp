/*
 * Handles a backup archive on disk: its folder and file names, private modes, XML lists, the
 * "version.ini" that marks it complete, and the lock on the base folder. A backup's files lie flat
 * in one folder under their flattened server paths. The version is written last, after everything
 * else has been synced, so its presence tells a finished backup from one cut short. A converted
 * archive has no such mark and is recognised by its list and files instead. Results come back as
 * return values and out parameters, with no state shared between calls.
 */
#include "zqsuite_backup/archive_files.h"

#include "shared/placeholders.h"
#include "shared/qmrv_settings.h"
#include "suite_facts.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTextCodec>
#include <QTextStream>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zq::backup {

QString archiveBaseFolder()
{
    const QString home = QDir::homePath() + QDir::separator() + QStringLiteral("zqsuite_backups");
    // The folder in the home directory wins only if it already exists; nothing is created here.
    if (QFileInfo(home).isDir())
        return home;
    return specialFolderPath(2) + QStringLiteral("/" ZQ_SUITE_ORGANISATION "/Zq-Suite Backups");
}

namespace {

constexpr mode_t privateFolderMode = 0700;
constexpr mode_t privateFileMode = 0600;

QFileDevice::Permissions ownerOnly(bool folder)
{
    QFileDevice::Permissions p = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // A folder needs the execute bit, or its owner could not enter it.
    if (folder)
        p |= QFileDevice::ExeOwner;
    return p;
}

} // namespace

bool makeArchiveBaseFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    struct stat st;
    if (::stat(native.constData(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            return false;
        // A folder that was already there keeps its mode and only draws a warning; the private
        // mode is set on a new one only.
        if (st.st_mode & (S_IRWXG | S_IRWXO))
            qWarning("Archive folder %s is open to other users (mode %03o); its archives hold passwords",
                native.constData(), unsigned(st.st_mode & 0777));
        return true;
    }
    // Cleaning drops a trailing slash. Without that, absolutePath() of "/a/b/" would be "/a/b"
    // itself, and mkpath() would create the archive folder with ordinary permissions instead of
    // just its parents.
    const QFileInfo info(QDir::cleanPath(path));
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    // EEXIST is accepted because another process may have created the folder since the stat()
    // above.
    if (::mkdir(native.constData(), privateFolderMode) != 0 && errno != EEXIST)
        return false;
    // The umask may have taken bits that the owner needs.
    return ::chmod(native.constData(), privateFolderMode) == 0;
}

// Creates one level only, so the base folder must exist. Unlike the base folder, an archive folder
// that is already there is narrowed to the private mode.
bool makeArchiveFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    if (::mkdir(native.constData(), privateFolderMode) != 0)
        return errno == EEXIST && QFileInfo(path).isDir() && ::chmod(native.constData(), privateFolderMode) == 0;
    return ::chmod(native.constData(), privateFolderMode) == 0;
}

bool createPrivateFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail on a symbolic link instead of emptying the file it points to.
    // O_TRUNC removes old content before the mode is set, and using the descriptor from then on
    // ties the mode to the very file that was opened.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, privateFileMode);
    if (fd < 0)
        return false;
    // An existing file keeps its mode through O_CREAT: set it.
    const bool ok = ::fchmod(fd, privateFileMode) == 0;
    ::close(fd);
    return ok;
}

bool makeArchivePrivate(const QString &folder)
{
    bool ok = QFile::setPermissions(folder, ownerOnly(true));
    // Hidden files must be included: "./users.xml" is stored as "._users.xml", which a plain
    // listing leaves out. Subfolders are not visited.
    const QDir dir(folder);
    // The call stands left of "&& ok", so a failure on one file does not keep the rest from being
    // made private.
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        ok = QFile::setPermissions(dir.filePath(name), ownerOnly(false)) && ok;
    return ok;
}

// Tries the plain name, then "-1", "-2" and so on before the "@" until one is free in base.
// Nothing is reserved: the name stays free only as long as no one else creates it, which the lock
// on the base folder guards against between cooperating processes.
QString archiveFolderName(const QDateTime &when, const QString &host, const QString &base)
{
    const QString stem = when.toString(QStringLiteral("yyyy-MM-dd--hh-mm"));
    const QDir dir(base);
    QString name = stem + QLatin1Char('@') + host;
    for (int n = 1; dir.exists(name); ++n)
        name = stem + QLatin1Char('-') + QString::number(n) + QLatin1Char('@') + host;
    return name;
}

bool isArchiveFolderName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("\\d{4}-\\d{2}-\\d{2}--\\d{2}-\\d{2}-?\\d*@\\.*"));
    return pattern.match(name).hasMatch();
}

QString flattenedName(const QString &serverPath)
{
    // "dbf4/contact.db" becomes "dbf4_contact.db".
    QString s = serverPath;
    return s.replace(QLatin1Char('/'), QLatin1Char('_'));
}

bool isJournalName(const QString &flattened) { return flattened.endsWith(QLatin1String("-journal")); }

QString partialFileName(int n) { return QStringLiteral("incoming-%1.part").arg(n); }

bool isPartialFileName(const QString &name)
{
    // With the journal, WAL and index files that a compaction cut short
    // leaves beside its copy.
    static const QRegularExpression pattern(QStringLiteral("^incoming-\\d+\\.part(-journal|-wal|-shm)?$"));
    return pattern.match(name).hasMatch();
}

namespace {

// Text files of the archive are UTF-8 here, the system's 8-bit code page;
// a byte-order mark still decides when reading.
QString decodeText(const QByteArray &bytes)
{
    QTextStream in(bytes);
    in.setCodec(QTextCodec::codecForName("UTF-8"));
    in.setAutoDetectUnicode(true);
    return in.readAll();
}

bool parseXml(const QByteArray &bytes, QDomDocument *doc, QString *error)
{
    QString msg;
    int line = 0;
    int column = 0;
    // The parser gets text that is already decoded, so an encoding named in the XML declaration
    // has no effect.
    if (doc->setContent(decodeText(bytes), &msg, &line, &column))
        return true;
    if (error)
        *error = QStringLiteral("%1 (line %2, column %3)").arg(msg).arg(line).arg(column);
    return false;
}

} // namespace

bool parseArchiveList(const QByteArray &bytes, QStringList *names, QString *error)
{
    QDomDocument doc;
    // Cleared before parsing, so that a failure leaves an empty list and not the caller's old one.
    // A well-formed document without file entries is a success with no names.
    names->clear();
    if (!parseXml(bytes, &doc, error))
        return false;
    // Only the root's direct children are read, and the root's own name is not checked.
    for (QDomElement e = doc.documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.tagName() == QLatin1String("file") && e.hasAttribute(QStringLiteral("name")))
            names->append(e.attribute(QStringLiteral("name")));
    }
    return true;
}

QByteArray archiveListBytes(const QStringList &names)
{
    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("backup"));
    doc.appendChild(root);
    for (const QString &name : names) {
        QDomElement file = doc.createElement(QStringLiteral("file"));
        file.setAttribute(QStringLiteral("name"), name);
        root.appendChild(file);
    }
    QByteArray bytes;
    {
        // The stream buffers its output; the inner scope destroys it, and so flushes it, before
        // bytes is returned.
        QTextStream out(&bytes);
        out.setCodec(QTextCodec::codecForName("UTF-8"));
        doc.save(out, 1);
    }
    return bytes;
}

bool readArchiveListFile(const QString &path, QStringList *names, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        names->clear();
        if (error)
            *error = f.errorString();
        return false;
    }
    return parseArchiveList(f.readAll(), names, error);
}

bool writeArchiveListFile(const QString &path, const QStringList &names)
{
    QFile f(path);
    // The private file is created first and then opened again: reopening keeps its mode, so the
    // list is at no time readable by others.
    if (!createPrivateFile(path) || !f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = archiveListBytes(names);
    // Flushing here brings a write error, such as a full disk, into the result; the destructor
    // could not report it. Syncing to the disk is left to writeServerVersion().
    return f.write(bytes) == bytes.size() && f.flush();
}

bool parseServerList(const QByteArray &bytes, QVector<ServerListEntry> *entries, QString *error)
{
    QDomDocument doc;
    entries->clear();
    if (!parseXml(bytes, &doc, error))
        return false;
    for (QDomElement e = doc.documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        // Entries without a name or with an unknown tag are skipped and do not fail the list; the
        // rest keep their order.
        if (!e.hasAttribute(QStringLiteral("name")))
            continue;
        ServerListEntry entry;
        if (e.tagName() == QLatin1String("file"))
            entry.kind = ServerListEntry::File;
        else if (e.tagName() == QLatin1String("directory"))
            entry.kind = ServerListEntry::Directory;
        else
            continue;
        entry.name = e.attribute(QStringLiteral("name"));
        entries->append(entry);
    }
    return true;
}

QString serverFileFolder(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // "dbf4/contact.db" gives "dbf4", and a name without a slash gives ".".
    return slash < 0 ? QStringLiteral(".") : path.left(slash);
}

namespace {

QString versionIniPath(const QString &archiveFolder)
{
    return archiveFolder + QDir::separator() + QStringLiteral("version.ini");
}

} // namespace

VersionIni readVersionIni(const QString &archiveFolder)
{
    VersionIni v;
    const QString path = versionIniPath(archiveFolder);
    // exists is kept apart from the values, since a file without a version still marks the archive
    // as one whose backup completed.
    if (!QFileInfo(path).isFile())
        return v;
    v.exists = true;
    const QSettings ini(path, QSettings::IniFormat);
    v.serverVersion = ini.value(QStringLiteral("server/version")).toString();
    v.check = ini.value(QStringLiteral("status/check")).toString();
    return v;
}

// Call this last, once every file of the archive is written. If power fails before the end, the
// folder either lacks "version.ini" and counts as unfinished, or has it along with all its data.
bool writeServerVersion(const QString &archiveFolder, const QString &version)
{
    // QSettings would create missing folders: a removed archive stays removed.
    if (!QFileInfo(archiveFolder).isDir())
        return false;
    // The files it marks as complete (their data and their names) are on
    // the disk before it is.
    if (!syncFileSystem(archiveFolder) || !syncToDisk(archiveFolder))
        return false;
    const QString path = versionIniPath(archiveFolder);
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue(QStringLiteral("server/version"), version);
    // The values reach the file here, so the mode and the syncs must come after it. The file is
    // synced for its content and then the folder for its name.
    ini.sync();
    // QSettings writes a new file with the umask's mode.
    return ini.status() == QSettings::NoError && QFile::setPermissions(path, ownerOnly(false)) && syncToDisk(path)
        && syncToDisk(archiveFolder);
}

bool writeCheckStatus(const QString &archiveFolder, bool ok)
{
    const QString path = versionIniPath(archiveFolder);
    // Creating the file here would make an unfinished backup look complete, so a check result is
    // stored only where the mark already exists.
    if (!QFileInfo(path).isFile())
        return false;
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue(QStringLiteral("status/check"), ok ? QStringLiteral("ok") : QStringLiteral("broken"));
    ini.sync();
    return ini.status() == QSettings::NoError && QFile::setPermissions(path, ownerOnly(false));
}

// Settles version, convertibility and check status together, since the archive list offers actions
// by them. A folder that is no usable archive ends with an empty version, not convertible and
// marked broken.
void applyArchiveVersion(ArchiveEntry &entry, const QString &archiveFolder)
{
    const VersionIni ini = readVersionIni(archiveFolder);
    if (!ini.exists) {
        // Only a conversion leaves a finished archive without "version.ini";
        // any other folder without it is a backup that never completed: no
        // version, so it is offered neither for restore nor for conversion.
        if (!isRestorableArchive(archiveFolder)) {
            entry.setVersion(QString());
            entry.setConvertible(false);
            entry.setCheckStatus(2);
            return;
        }
        const bool current
            = QFileInfo(archiveFolder + QDir::separator() + QStringLiteral("dbf4_call_history.db")).exists();
        entry.setVersion(current ? QStringLiteral("4.0.0") : QStringLiteral("3.0.0"));
        entry.setConvertible(!current);
        return;
    }
    QString version = ini.serverVersion;
    // "4.4.12 LM": the marker goes together with the blank before it.
    if (version.endsWith(QLatin1String("LM")))
        version.chop(3);
    // The marker has to be gone by now: setVersion() would read "12 LM" as 0 and make 40400 out of
    // "4.4.12 LM" instead of 40412.
    entry.setVersion(version);
    // The dot belongs to the test: "3.6.1" is convertible, while a version starting with "30." is
    // not.
    entry.setConvertible(version.startsWith(QLatin1String("3.")));
    if (ini.check == QLatin1String("ok"))
        entry.setCheckStatus(1);
    else if (ini.check == QLatin1String("broken"))
        entry.setCheckStatus(2);
    else
        entry.setCheckStatus(0);
}

QStringList convertedArchiveList()
{
    // The order matters, because isRestorableArchive() compares these with the first entries of
    // "backup.xml" one by one.
    return { QStringLiteral("./users.xml"), QStringLiteral("dbf4/call_history.db"), QStringLiteral("dbf4/contact.db") };
}

bool isRestorableArchive(const QString &archiveFolder)
{
    // The mark alone is enough; the list and the files are examined only without it.
    if (readVersionIni(archiveFolder).exists)
        return true;
    QStringList names;
    // A list with fewer than three entries compares unequal as well, so a missing or damaged
    // "backup.xml" and a short one all end in false.
    const QStringList converted = convertedArchiveList();
    // A conversion lists its call data and images after the three entries.
    if (!readArchiveListFile(archiveFolder + QDir::separator() + QStringLiteral("backup.xml"), &names)
        || names.mid(0, converted.size()) != converted)
        return false;
    // A backup of a server that lists the same files first, cut short,
    // lacks some of them; a conversion wrote every one.
    for (const QString &name : qAsConst(names)) {
        // Names are looked up in their flattened form. Journals may be absent, since SQLite keeps
        // one only while a transaction is open or was interrupted.
        const QString flat = flattenedName(name);
        if (!isJournalName(flat) && !QFileInfo::exists(archiveFolder + QDir::separator() + flat))
            return false;
    }
    return true;
}

} // namespace zq::backup

namespace zq::backup {

QString textWithArg(const QString &text, const QString &arg)
{
    // A text without the placeholder still shows the argument: "Cannot open" with "x" becomes
    // "Cannot open x".
    if (text.contains(QLatin1String("%1")))
        return fillPlaceholders(text, { arg });
    return text + QLatin1Char(' ') + arg;
}

namespace {

// Opens path (a file or a folder) read-only for one call on its descriptor.
bool withDescriptor(const QString &path, int (*call)(int))
{
    // Read-only is enough for both sync calls and is the only way in which a folder can be opened.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = call(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// On a folder this secures its entries, that is the names of new files, which syncing a file alone
// does not promise.
bool syncToDisk(const QString &path) { return withDescriptor(path, ::fsync); }

// Flushes the whole file system that holds path, which covers all the archive's files in one call.
bool syncFileSystem(const QString &path) { return withDescriptor(path, ::syncfs); }

// The lock sits on the base folder itself, so no lock file can be left behind. It does not wait:
// if another process holds it, construction ends with m_fd at -1 and the reason in m_error.
ArchiveBaseLock::ArchiveBaseLock(const QString &baseFolder)
{
    // O_CLOEXEC keeps programs started later from inheriting the descriptor and holding the lock
    // beyond this object's life.
    m_fd = ::open(QFile::encodeName(baseFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is read before close(), which may overwrite it.
        m_error = errno == EWOULDBLOCK ? QStringLiteral("another backup or restore is running on %1").arg(baseFolder)
                                       : QString::fromLocal8Bit(std::strerror(errno));
        ::close(m_fd);
        m_fd = -1;
    }
}

ArchiveBaseLock::~ArchiveBaseLock()
{
    // Closing the descriptor releases the lock; the kernel does the same if the process dies.
    if (m_fd >= 0)
        ::close(m_fd);
}

// Bytes that are not valid UTF-8 decode to the replacement character and encode back differently:
// a lone 0xFF returns as three bytes, so the comparison fails.
bool isUtf8Name(const QByteArray &name) { return QString::fromUtf8(name).toUtf8() == name; }

} // namespace zq::backup
