#include "zqsuite_backup/archive_model.h"

#include "zqsuite_backup/archive_files.h"

#include "groupware/db_check.h"
#include "groupware/db_convert.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <system_error>

using namespace zq::backup;

namespace {

const QString sep = QDir::separator();

QString backupXmlName() { return QStringLiteral("backup.xml"); }

QString versionIniName() { return QStringLiteral("version.ini"); }

// Paths go to the C layer in the file-system encoding, so that the checks,
// the compaction and the converter all open the very files the model lists.
QByteArray nativePath(const QString &path) { return QFile::encodeName(path); }

// The checks print their report on standard output; checks that run side
// by side take turns, so that each database's report stays in one piece.
std::mutex &checkReportLock()
{
    static std::mutex lock;
    return lock;
}

bool compactDatabase(const QString &file)
{
    sqlite3 *db = nullptr;
    // Never create a database where the file has gone.
    if (sqlite3_open_v2(nativePath(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK
        || sqlite3_db_readonly(db, "main") != 0) {
        sqlite3_close(db);
        return false;
    }
    // The compacted copy is written once beside the file and replaces it in
    // one rename: a third of the writes of compacting in place through a
    // journal, and as safe. Reading it first rolls back a hot journal, as
    // compacting in place would.
    // Its name is one of the partial files that an archive deletion removes,
    // with a leading zero that no download uses; compactions that run at
    // once each have their own.
    static std::atomic<int> serial { 0 };
    const QString compacted
        = QFileInfo(file).dir().filePath(QStringLiteral("incoming-0%1.part").arg(serial.fetch_add(1)));
    QFile::remove(compacted);
    bool ok = createPrivateFile(compacted); // an empty file is what it takes
    bool wal = false;
    sqlite3_stmt *statement = nullptr;
    if (ok && sqlite3_prepare_v2(db, "pragma main.journal_mode", -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        wal = qstricmp(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)), "wal") == 0;
    sqlite3_finalize(statement);
    statement = nullptr;
    if (ok)
        ok = sqlite3_prepare_v2(db, "vacuum into ?1", -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_bind_text(statement, 1, nativePath(compacted).constData(), -1, SQLITE_TRANSIENT) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_finalize(statement);
    ok = sqlite3_close(db) == SQLITE_OK && ok;
    // The copy comes out in rollback mode; a WAL database stays one.
    if (ok && wal) {
        db = nullptr;
        ok = sqlite3_open_v2(nativePath(compacted).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
            && sqlite3_exec(db, "pragma journal_mode=wal", nullptr, nullptr, nullptr) == SQLITE_OK;
        ok = sqlite3_close(db) == SQLITE_OK && ok;
    }
    ok = ok && syncToDisk(compacted)
        && std::rename(nativePath(compacted).constData(), nativePath(file).constData()) == 0;
    if (!ok)
        QFile::remove(compacted);
    return ok;
}

} // namespace

ArchiveModel::ArchiveModel(QObject *parent, const QString &baseFolder)
    : QAbstractListModel(parent)
    , baseFolder(baseFolder)
{
}

int ArchiveModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children of their own.
    return parent.isValid() ? 0 : entries.size();
}

int ArchiveModel::columnCount(const QModelIndex &) const { return 4; }

QVariant ArchiveModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= entries.size() || index.column() >= 4)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != SortRole)
        return QVariant();
    const ArchiveEntry &e = entries.at(index.row());
    switch (index.column()) {
    case 0:
        return e.dateText();
    case 1:
        return e.host();
    case 2:
        if (role == SortRole)
            return uint(e.versionNumber());
        return e.hasBackupXml() ? e.version() : QStringLiteral("-");
    default:
        if (!e.hasBackupXml())
            return tr("archive_broken");
        if (e.checkStatus() == 1)
            return tr("archive_ok");
        if (e.checkStatus() == 2)
            return tr("archive_broken");
        return QStringLiteral("?");
    }
}

QVariant ArchiveModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return tr("archive_date");
    case 1:
        return tr("archive_host");
    case 2:
        return tr("archive_version");
    case 3:
        return tr("archive_status");
    default:
        return QVariant();
    }
}

ArchiveEntry ArchiveModel::entryAt(int row) const
{
    return row >= 0 && row < entries.size() ? entries.at(row) : ArchiveEntry();
}

bool ArchiveModel::hasEntries() const { return !entries.isEmpty(); }

QString ArchiveModel::folderPath(const ArchiveEntry &archive) const { return baseFolder + sep + archive.folder(); }

void ArchiveModel::loadList()
{
    QDir base(baseFolder + sep);
    QStringList names
        = base.entryList(QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a > b; });

    beginResetModel();
    entries.clear();
    for (const QString &name : names) {
        if (!isArchiveFolderName(name))
            continue;
        ArchiveEntry entry = ArchiveEntry::fromFolderName(name);
        entry.setCheckStatus(0);
        const QString dir = baseFolder + sep + name;
        if (QFileInfo::exists(dir + sep + backupXmlName())) {
            entry.setHasBackupXml(true);
            applyArchiveVersion(entry, dir);
        }
        entries.append(entry);
    }
    endResetModel();
}

bool ArchiveModel::checkDatabases(ArchiveEntry &archive, bool updateini)
{
    return checkDatabases(folderPath(archive), archive.version(), updateini);
}

bool ArchiveModel::checkDatabases(ArchiveEntry &archive) { return checkDatabases(archive, false); }

ArchiveModel::~ArchiveModel() { dropPreparedChecks(); }

ArchiveModel::DatabaseCheck ArchiveModel::checkDatabase(const QString &file, bool compact)
{
    DatabaseCheck r;
    {
        const std::lock_guard<std::mutex> lock(checkReportLock());
        r.check = db_check_sqlite3(nativePath(file).constData());
    }
    r.compacted = compact && compactDatabase(file);
    return r;
}

void ArchiveModel::prepareDatabaseCheck(const QString &file)
{
    const QString abs = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    if (prepared.count(abs))
        return;
    try {
        prepared.emplace(abs, std::async(std::launch::async, checkDatabase, abs, true));
    } catch (const std::system_error &) {
        // No thread to spare: the archive's check does it then.
    }
}

void ArchiveModel::dropPreparedChecks()
{
    for (auto &p : prepared)
        p.second.wait();
    prepared.clear();
}

bool ArchiveModel::checkDatabases(QString path, QString version, bool updateini)
{
    bool result = true;
    const QFileInfoList files = QDir(path).entryInfoList(
        { QStringLiteral("*.db") }, QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    const bool previousGeneration = version.startsWith(QLatin1String("3."));
    for (const QFileInfo &file : files) {
        const QString abs = file.absoluteFilePath();
        emit progressChanged(zq::backup::textWithArg(tr("archive_database_check"), abs), -1);
        // A check started while the archive was written has its result ready
        // (or soon).
        DatabaseCheck done;
        bool ready = false;
        const auto early = prepared.find(QDir::cleanPath(abs));
        if (early != prepared.end()) {
            done = early->second.get();
            prepared.erase(early);
            ready = !previousGeneration;
        }
        // Only 1 is a pass: the SQLite 2 check reports a check that could not
        // run as -1.
        int check = done.check;
        if (!ready) {
            const std::lock_guard<std::mutex> lock(checkReportLock());
            check = previousGeneration ? db_check_sqlite2(nativePath(abs).constData())
                                       : db_check_sqlite3(nativePath(abs).constData());
        }
        if (check == 1) {
            emit progressChanged(tr("archive_database_ok"), -1);
        } else {
            emit progressChanged(tr("archive_database_broken"), -1);
            result = false;
        }
        if (previousGeneration)
            continue;
        emit progressChanged(zq::backup::textWithArg(tr("vacuum_database"), abs), -1);
        if (ready ? done.compacted : vacuumDatabase(abs)) {
            emit progressChanged(tr("vacuum_database_ok"), -1);
        } else {
            emit progressChanged(tr("vacuum_database_failed"), -1);
            result = false;
        }
    }
    if (updateini)
        writeCheckStatus(path, result);
    return result;
}

bool ArchiveModel::vacuumDatabase(const QString &file) { return compactDatabase(file); }

bool ArchiveModel::checkArchive(ArchiveEntry &archive)
{
    const QString dir = folderPath(archive);
    const QString xmlPath = dir + sep + backupXmlName();
    QFile xml(xmlPath);
    if (!xml.open(QIODevice::ReadOnly)) {
        emit error(zq::backup::textWithArg(tr("prot_err_open_backup"), xmlPath), QString(), true);
        return false;
    }
    QStringList names;
    if (!parseArchiveList(xml.readAll(), &names)) {
        emit error(tr("prot_err_xml_parse"), QString(), true);
        return false;
    }
    for (const QString &name : names) {
        const QString flat = flattenedName(name);
        if (isJournalName(flat))
            continue;
        if (!QFileInfo::exists(dir + sep + flat))
            return false;
    }
    return true;
}

void ArchiveModel::deleteBackup(ArchiveEntry &archive)
{
    // A compaction still writing into the folder would outlive its removal.
    dropPreparedChecks();
    const QString dir = folderPath(archive);
    const QString xmlPath = dir + sep + backupXmlName();
    QFile xml(xmlPath);
    if (!xml.open(QIODevice::ReadOnly)) {
        emit error(zq::backup::textWithArg(tr("prot_err_open_backup"), xmlPath), QString(), true);
        QDir().rmdir(dir);
        return;
    }
    QStringList names;
    const bool parsed = parseArchiveList(xml.readAll(), &names);
    xml.close();
    if (!parsed) {
        emit error(tr("prot_err_xml_parse"), QString(), true);
        return;
    }
    // Flattened names hold no "/", so every removal stays inside the folder.
    for (const QString &name : names)
        QFile::remove(dir + sep + flattenedName(name));
    // What a backup that died in mid-transfer left behind is ours as well.
    for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden))
        if (isPartialFileName(name))
            QFile::remove(dir + sep + name);
    QFile::remove(xmlPath);
    QFile::remove(dir + sep + versionIniName());
    if (QDir().rmdir(dir))
        emit progressFinished(tr("prot_ok"));
    else
        emit error(zq::backup::textWithArg(tr("prot_err_rmdir"), dir), QString(), true);
}

void ArchiveModel::setDefaultAdminPassword(const QByteArray &password) { defaultAdminPassword = password; }

bool ArchiveModel::convert(ArchiveEntry entry)
{
    return convertInto(entry, archiveFolderName(QDateTime::currentDateTime(), entry.host(), baseFolder));
}

bool ArchiveModel::convertInto(ArchiveEntry entry, const QString &newFolderName)
{
    const QString newFolder = baseFolder + sep + newFolderName;
    const QString oldFolder = folderPath(entry);
    FILE *log = std::fopen(nativePath(oldFolder + sep + QStringLiteral("convert_4.log")).constData(), "w");
    if (!log)
        return true;
    // The log names the archive's files and users: private like the archive.
    ::fchmod(fileno(log), 0600);
    convert_set_default_admin_password(defaultAdminPassword.constData());
    const int rc = convert_databases(
        nativePath(oldFolder).constData(), nativePath(newFolder).constData(), CONVERT_LAYOUT_FLAT, log);
    std::fflush(log);
    std::fclose(log);
    // The converter creates the folder with the umask's modes; a folder that
    // a failure left for the user to see holds the users file too.
    if (QFileInfo(newFolder).isDir())
        makeArchivePrivate(newFolder);
    if (rc != 0)
        return true;
    // Everything the converter wrote is listed, so that a restore takes it
    // and a delete removes it: the three entries first, in their order.
    QStringList names = convertedArchiveList();
    const QDir written(newFolder);
    if (QFileInfo(written.filePath(QStringLiteral("dbf4_bill.db"))).isFile())
        names << QStringLiteral("dbf4/bill.db");
    const QStringList images
        = written.entryList({ QStringLiteral("images_con_*.img") }, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &image : images)
        names << QStringLiteral("images/") + image.mid(int(std::strlen("images_")));
    return !writeArchiveListFile(newFolder + sep + backupXmlName(), names);
}
