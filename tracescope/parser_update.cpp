/*
 * Fetches the "de" and "en" parser tables over HTTP, one after the other, and puts each one that
 * arrives whole and parses into the current directory, reporting progress in a dialog's list.
 * start() queues the items by id, startNext() sends one request, and the reply's signals fill that
 * item's temporary file until replyFinished() judges it and posts the next startNext(). `current`
 * and `reply` link those signals to their item, so one request runs at a time. Once the queue is
 * empty, done() frees the items and enables the button.
 */
#include "tracescope/parser_update.h"

#include "shared/lng_table.h"
#include "tracescope/call_fetch_parameter.h"
#include "tracescope/parser_update_p.h"

#include <QDebug>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryFile>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

ParserUpdateItem::ParserUpdateItem(const QString &language)
    : language(language)
    , file(new QTemporaryFile(QDir::tempPath() + QStringLiteral("/parserinfo_XXXXXX.part")))
{
    // Opening is what creates the file and fills in the XXXXXX. QTemporaryFile removes it from
    // disk when deleted, so the item's destructor cleans up both.
    file->open();
}

ParserUpdateItem::~ParserUpdateItem() { delete file; }

QString ParserUpdateItem::fileName() const { return QStringLiteral("parserinfo_%1.lng").arg(language); }

ParserUpdatePrivate::ParserUpdatePrivate(ParserUpdate *owner)
    : QObject(owner)
{
}

ParserUpdatePrivate::~ParserUpdatePrivate()
{
    // A download still running must not report into a dialog going away.
    if (reply) {
        // Disconnect first: abort() emits finished() before it returns, which would run
        // replyFinished().
        reply->disconnect(this);
        reply->abort();
    }
    delete http;
    clearItems();
}

void ParserUpdatePrivate::clearItems()
{
    qDeleteAll(requests);
    requests.clear();
    pending.clear();
    paths.clear();
}

void ParserUpdatePrivate::addLine(const QString &text)
{
    // List items are plain text, so names from outside show as they are.
    list->addItem(text);
    list->scrollToBottom();
}

void ParserUpdatePrivate::start(const QString &address)
{
    const QUrl url(address.trimmed(), QUrl::TolerantMode);
    // This must come before clearItems(): abort() runs replyFinished() synchronously, and that
    // looks up the current item without a null test. It also sets `reply` to null and posts a
    // startNext() of its own.
    if (reply)
        reply->abort();
    delete http;
    clearItems();
    current = 0;
    finished = false;
    button->setEnabled(false);

    // Only host and port are kept here; the path goes into `paths`. Requests use plain http
    // whatever scheme was given, and port 80 when none is named.
    server = QUrl();
    server.setScheme(QStringLiteral("http"));
    server.setHost(url.host());
    server.setPort(url.port(80));
    http = new QNetworkAccessManager(this);

    for (const char *language : { "de", "en" }) {
        auto *item = new ParserUpdateItem(QLatin1String(language));
        const int id = nextId++;
        // The query of the address is not used; a path ending in "/" gives a
        // doubled slash, as the server expects the names after the folder.
        paths.insert(id, url.path() + QLatin1Char('/') + item->fileName());
        qDebug() << "creating get request" << id << item->file->fileName() << "<=" << item->fileName();
        requests.insert(id, item);
        pending << id;
    }
    // Requests made on an idle client start on the next turn of the loop.
    QTimer::singleShot(0, this, &ParserUpdatePrivate::startNext);
}

void ParserUpdatePrivate::startNext()
{
    // After a restart that aborted a reply, two calls are queued: the first sends a request, the
    // second finds `reply` set and leaves.
    if (!http || reply)
        return;
    if (pending.isEmpty()) {
        if (!finished) {
            finished = true;
            done();
        }
        return;
    }
    current = pending.takeFirst();
    QUrl url = server;
    url.setPath(paths.value(current), QUrl::TolerantMode);
    QNetworkRequest request(url);
    // A redirect is not followed: a 302 arrives as its own status and is reported as not found.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    reply = http->get(request);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ParserUpdatePrivate::replyMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &ParserUpdatePrivate::replyData);
    connect(reply, &QNetworkReply::finished, this, &ParserUpdatePrivate::replyFinished);
    requestStarted(current);
}

void ParserUpdatePrivate::replyMetaData()
{
    const QVariant status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
    if (status.isValid())
        responseHeaderReceived(status.toInt());
}

void ParserUpdatePrivate::replyData()
{
    ParserUpdateItem *item = requests.value(current);
    if (!reply || !item)
        return;
    const QByteArray bytes = reply->readAll();
    if (item->tooLarge)
        return;
    // With a limit of 1000 and 900 bytes stored, a chunk of 100 still fits and one of 101 aborts.
    // The flag is set before abort() because replyFinished() runs inside that call and reads it.
    if (item->file->size() + bytes.size() > maxTableSize) {
        item->tooLarge = true;
        reply->abort();
        return;
    }
    item->file->write(bytes);
}

namespace {

// A table without the placeholder still shows the name.
QString withName(const QString &text, const QString &name)
{
    return text.contains(QLatin1String("%1")) ? text.arg(name) : text + QLatin1Char(' ') + name;
}

// Errors that only restate an HTTP status the server did send (400 and 407
// come as protocol and proxy errors).
bool isStatusError(QNetworkReply::NetworkError e)
{
    // The ranges rely on the order of Qt's enum: a 404 (ContentNotFoundError) falls in the first,
    // a 503 (ServiceUnavailableError) in the second.
    return (e >= QNetworkReply::ContentAccessDenied && e <= QNetworkReply::UnknownContentError)
        || (e >= QNetworkReply::InternalServerError && e <= QNetworkReply::UnknownServerError)
        || e == QNetworkReply::ProtocolInvalidOperationError || e == QNetworkReply::ProxyAuthenticationRequiredError;
}

} // namespace

void ParserUpdatePrivate::replyFinished()
{
    QNetworkReply *r = reply;
    if (!r)
        return;
    // Takes what is still unread, and needs `reply` to be set.
    replyData();
    const bool statusSeen = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // A 404 does not count as an error here, having been reported by its status. A refused
    // connection has no status and does count, as does a connection lost after a 200.
    const bool error = r->error() != QNetworkReply::NoError && !(statusSeen && isStatusError(r->error()));
    if (error && !requests.value(current, nullptr)->tooLarge)
        addLine(r->errorString());
    reply = nullptr;
    // Not deleted directly, since this slot runs inside the reply's own signal.
    r->deleteLater();
    requestFinished(current, error);
    QTimer::singleShot(0, this, &ParserUpdatePrivate::startNext);
}

void ParserUpdatePrivate::requestStarted(int id)
{
    if (ParserUpdateItem *item = requests.value(id))
        addLine(withName(tr("downloading"), item->fileName()));
}

void ParserUpdatePrivate::responseHeaderReceived(int statusCode)
{
    ParserUpdateItem *item = requests.value(current);
    if (!item)
        return;
    qDebug() << "status for" << item->fileName() << statusCode;
    item->ok = statusCode == 200;
    if (!item->ok)
        addLine(withName(tr("not_found"), item->fileName()));
}

void ParserUpdatePrivate::requestFinished(int id, bool error)
{
    qDebug() << "requestFinished" << id << error;
    ParserUpdateItem *item = requests.value(id);
    // Any status but 200 has already had its line from responseHeaderReceived().
    if (!item || !item->ok)
        return;
    if (error || item->tooLarge) {
        // A body cut short or over the limit never replaces a good table.
        if (item->tooLarge)
            addLine(withName(tr("bad_table"), item->fileName()));
        return;
    }
    qDebug() << "OK" << item->fileName();
    addLine(withName(tr("activating"), item->fileName()));
    if (activate(item))
        addLine(tr("ok"));
}

bool ParserUpdatePrivate::activate(ParserUpdateItem *item)
{
    item->file->flush();
    // Writing left the position at the end of the file.
    item->file->seek(0);
    const QByteArray table = item->file->readAll();
    // The callback discards the entries; only the outcome of the parse matters here.
    const zq::LngReadResult check
        = zq::lngParse(table.constData(), size_t(table.size()), [](const QByteArray &, const QByteArray &) {});
    if (check.status != zq::LngStatus::Complete || check.read == 0) {
        addLine(withName(tr("bad_table"), item->fileName()));
        return false;
    }
    // Written beside the old table and renamed over it, so that a failed
    // write leaves the old one whole.
    const QString target = QDir::current().absoluteFilePath(item->fileName());
    QSaveFile out(target);
    // A short write stops before commit(), and QSaveFile then discards its temporary file.
    if (!out.open(QIODevice::WriteOnly) || out.write(table) != table.size() || !out.commit()) {
        addLine(withName(tr("can_not_write"), target));
        return false;
    }
    return true;
}

void ParserUpdatePrivate::done()
{
    qDebug() << "done";
    clearItems();
    button->setEnabled(true);
}

ParserUpdate::ParserUpdate(QWidget *parent)
    : QDialog(parent)
    , d(new ParserUpdatePrivate(this))
{
    // Closing deletes the dialog, so it must be created with new. Closing it in mid-download ends
    // in the private destructor, which aborts the reply.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("title"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("download")));
    d->list = new QListWidget;
    d->list->setMinimumSize(300, 200);
    layout->addWidget(d->list);
    auto *row = new QHBoxLayout;
    row->addStretch();
    d->button = new QPushButton(tr("ok"));
    d->button->setEnabled(false);
    connect(d->button, &QPushButton::clicked, this, &QWidget::close);
    row->addWidget(d->button);
    layout->addLayout(row);
}

// `d` is a QObject child of the dialog and is deleted with it.
ParserUpdate::~ParserUpdate() = default;

QString ParserUpdate::builtInAddress()
{
    std::unique_ptr<QSettings> s(newViewerSettings());
    return s->value(QStringLiteral("builtin_update_url"), QStringLiteral("http://www.tarnwick.de/tracescope"))
        .toString();
}

void ParserUpdate::setMaxTableSize(qint64 bytes) { d->maxTableSize = bytes; }

void ParserUpdate::start(const QString &address) { d->start(address); }

QStringList ParserUpdate::lines() const
{
    QStringList out;
    for (int i = 0; i < d->list->count(); ++i)
        out << d->list->item(i)->text();
    return out;
}

// Says that the queue has run out, not that any table was installed; lines() tells the outcomes.
bool ParserUpdate::isDone() const { return d->finished; }
