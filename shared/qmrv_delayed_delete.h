// Removes a file, and then its folder below the home directory if empty, a
// while after construction; deletes itself afterwards.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QmrvDelayedDeletePrivate;

class QmrvDelayedDelete : public QObject
{
    Q_OBJECT
public:
    // folder: relative to the home directory; file: any path. delay in ms.
    QmrvDelayedDelete(const QString &folder, const QString &file, int delay = 30000);
    ~QmrvDelayedDelete() override;

protected slots:
    void doDelete();

private:
    std::unique_ptr<QmrvDelayedDeletePrivate> d;
};
