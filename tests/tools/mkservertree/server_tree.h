// A zqsock server's data tree as its FTP service offers it for backups: a
// "backup.xml" naming single files and whole folders, real SQLite 3
// databases with a journal beside one, an images folder with UTF-8 names
// and names with spaces, and files the list does not name.
#pragma once

#include <QString>
#include <QStringList>

namespace zq::fixture {

struct ServerTreeOptions
{
    qint64 bigDatabaseBytes = 0; // > 0: dbf4/calldata.db of about this size, named in the list
    int smallFiles = 0; // extra small files in the images folder
};

// Server paths (relative, "/"-separated, as the archive's list names them),
// sorted: what a backup must take and what it must leave.
struct ServerTree
{
    QString root;
    QStringList archived; // e.g. "./users.xml", "dbf4/contact.db", "images/a b.png"
    QStringList ignored; // present on the server but not to be backed up
};

// Writes the tree below root (created); false on any failure.
bool writeServerTree(const QString &root, const ServerTreeOptions &options, ServerTree *tree);

// The folder of the images, a UTF-8 name.
QString imagesFolderName();

} // namespace zq::fixture
