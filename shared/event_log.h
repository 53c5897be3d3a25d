// The process-wide event log: any thread adds entries (information,
// warnings, errors); the GUI thread collects them into a list model, newest
// first, announcing some with a message box; a dialog shows the model and
// copies rows.
#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QMessageBox;
class AbstractEventLogEntryPrivate;
class EventLogModelPrivate;
class EventLogManagerPrivate;
class EventLogDialogPrivate;

class AbstractEventLogEntry
{
public:
    enum Type { InformationType = 0, WarningType = 1, ErrorType = 2 };

    virtual ~AbstractEventLogEntry();
    virtual QString text() const = 0;

    int type() const;
    // Local time of construction.
    QDateTime timestamp() const;
    int code() const;
    bool showPopup() const;

protected:
    AbstractEventLogEntry(int type, int code, bool showPopup);
    explicit AbstractEventLogEntry(std::unique_ptr<AbstractEventLogEntryPrivate> d);
    std::unique_ptr<AbstractEventLogEntryPrivate> d_ptr;

private:
    AbstractEventLogEntry(const AbstractEventLogEntry &) = delete;
    AbstractEventLogEntry &operator=(const AbstractEventLogEntry &) = delete;
};

class EventLogTextEntry : public AbstractEventLogEntry
{
public:
    EventLogTextEntry(int type, int code, const QString &text, bool showPopup);
    QString text() const override;
};

class EventLogModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit EventLogModel(QObject *parent = nullptr);
    ~EventLogModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Per row given in column 0: "time<TAB>description\n".
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    // Removes and deletes the entries; false for rows the model does not have.
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Takes the entry and shows it at row 0.
    void prependEntry(AbstractEventLogEntry *entry);
    // The entry of a row, or null.
    const AbstractEventLogEntry *entry(int row) const;

public slots:
    // Deletes every entry.
    void clear();

private:
    std::unique_ptr<EventLogModelPrivate> d;
};

class EventLogManager : public QObject
{
    Q_OBJECT
public:
    // The single manager, made on first use from any thread. It lives in the
    // application object's thread, as a child of the application object.
    static EventLogManager *instance();

    // Queue an entry of type 0, 1 or 2; callable from any thread.
    void addInfo(int code, const QString &text, bool showPopup = false);
    void addWarning(int code, const QString &text, bool showPopup = false);
    void addError(int code, const QString &text, bool showPopup = false);

    EventLogModel *model() const;
    QString popupTitle() const;
    void setPopupTitle(const QString &title);

    // The user text of an event code: "err_N" below 20000, "wrn_N" below
    // 30000, else "inf_N", translated.
    static QString codeText(int code);

    // Runs the message box announcing an entry (modal, plain text, one OK
    // button). The default execs it; tests answer it here. Empty: default.
    using PopupHook = std::function<void(QMessageBox *box)>;
    void setPopupHook(PopupHook hook);

protected slots:
    void checkNewEntries();

private slots:
    void adoptByApplication();

private:
    EventLogManager();
    ~EventLogManager() override;
    void postToOwnThread(const char *slot);
    void queue(AbstractEventLogEntry *entry);
    void announce(const AbstractEventLogEntry &entry);
    std::unique_ptr<EventLogManagerPrivate> d;
};

class EventLogDialog : public QDialog
{
    Q_OBJECT
public:
    explicit EventLogDialog(QWidget *parent = nullptr);
    ~EventLogDialog() override;

protected slots:
    // Puts the selected rows on the clipboard as the model's mime text.
    void copy();

private:
    std::unique_ptr<EventLogDialogPrivate> d;
};
