// The download of the parser-info tables ("de", then "en") from a folder on a
// web server into the working directory, with a list of what happens.
#pragma once

#include <QDialog>
#include <QStringList>

class ParserUpdatePrivate;

class ParserUpdate : public QDialog
{
    Q_OBJECT

public:
    explicit ParserUpdate(QWidget *parent = nullptr);
    ~ParserUpdate() override;

    // The folder offered when none has been chosen yet (the setting
    // "builtin_update_url", with a default on the maker's server).
    static QString builtInAddress();

    // Largest table accepted; a longer body is dropped unread.
    void setMaxTableSize(qint64 bytes);

    void start(const QString &address);

    QStringList lines() const; // the progress list, top to bottom
    bool isDone() const;

private:
    ParserUpdatePrivate *d;
    friend class ParserUpdatePrivate;
};
