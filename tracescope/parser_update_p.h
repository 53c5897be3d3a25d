// Private part of ParserUpdate: the HTTP client (requests run one at a time
// in the order made) and one item per language.
#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QListWidget;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QTemporaryFile;
class ParserUpdate;

class ParserUpdateItem
{
public:
    explicit ParserUpdateItem(const QString &language);
    ~ParserUpdateItem();

    QString fileName() const; // "parserinfo_<language>.lng"

    QString language;
    bool ok = false; // the server answered with status 200
    bool tooLarge = false; // the body went past the size limit
    QTemporaryFile *file = nullptr;
};

class ParserUpdatePrivate : public QObject
{
    Q_OBJECT

public:
    explicit ParserUpdatePrivate(ParserUpdate *owner);
    ~ParserUpdatePrivate() override;

    void start(const QString &address);
    void clearItems();

    QNetworkAccessManager *http = nullptr;
    QMap<int, ParserUpdateItem *> requests;
    QList<int> pending;
    int current = 0;
    int nextId = 1;
    bool finished = false;
    QUrl server;
    QMap<int, QString> paths;
    QPointer<QNetworkReply> reply;
    qint64 maxTableSize = 16 * 1024 * 1024;

    QListWidget *list = nullptr;
    QPushButton *button = nullptr;

public slots:
    void responseHeaderReceived(int statusCode);
    void requestFinished(int id, bool error);
    void requestStarted(int id);
    void done();

private slots:
    void startNext();
    void replyMetaData();
    void replyData();
    void replyFinished();

private:
    void addLine(const QString &text);
    bool activate(ParserUpdateItem *item);
};
