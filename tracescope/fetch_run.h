// The pieces of a fetch run that do not need a window: the fetch tool's
// arguments and environment, and the naming of the output file.
#pragma once

#include <QProcessEnvironment>
#include <QStringList>

#include "tracescope/call_fetch_parameter.h"

class QFile;

// mode 0 reads the error log ("-o"), 1 erases it ("-e"). remotePortBase -1:
// the server from the parameters, else the frontend's local server at the
// base + 81. The password never goes on the command line.
QStringList callFetchArguments(const FetchParameters &p, int mode, int remotePortBase);

// `base` with CALLFETCH_PASSWORD set to the server password outside remote
// mode, and removed otherwise (also one the viewer itself inherited).
QProcessEnvironment callFetchEnvironment(
    const FetchParameters &p, int remotePortBase, QProcessEnvironment base = QProcessEnvironment::systemEnvironment());

// folder + "/" + number, or folder + "/local" without a number, absolute
// against the working directory.
QString fetchOutputBase(const QString &folder, const QString &number);

enum class OutputFileResult { Created, AllNamesTaken, OpenFailed };

// Creates the first free one of base.tlog, base_0.tlog ... base_9998.tlog,
// always as a new file: a name that appears between the look and the open is
// skipped, never overwritten. On Created, `file` is open for writing.
OutputFileResult createFetchOutputFile(const QString &base, QFile *file);
