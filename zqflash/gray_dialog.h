// TGrayDialog: the base of the flasher's dialogs. Its static texts are bold
// (labels marked as grouped keep their font), its help request goes to the
// main window with the dialog's help file and context, and a double click in
// one of its lists closes it as OK while its OK button is enabled.
#pragma once

#include <QDialog>
#include <QFont>
#include <QPointer>

#include <functional>

class QAbstractButton;
class QLabel;

namespace zq::flash {

class TGrayDialog : public QDialog
{
    Q_OBJECT
public:
    // helpFile -1: the dialog has no help.
    explicit TGrayDialog(QWidget *owner, int helpFile = -1, int helpContext = 0);

    int helpFile() const { return m_helpFile; }
    int helpContext() const { return m_helpContext; }

    // The button a list's double click stands for (the dialog's OK).
    void setOkButton(QAbstractButton *button) { m_okButton = button; }

    // A label marked so keeps its own font (the grouped statics).
    static void markGrouped(QLabel *label);
    static bool isGrouped(const QWidget *widget);

    // The process-wide receiver of help requests: the main window.
    static void setHelpHandler(std::function<void(int file, int context)> handler);

    // Centres a window on its screen, size unchanged.
    static void centerOnScreen(QWidget *window);
    // The default GUI font and its height in pixels.
    static QFont defaultGuiFont();
    static int defaultGuiFontHeight();
    // Gives every child but the grouped labels the default GUI font.
    void useDefaultGuiFont();

    const QFont &boldFont() const { return m_boldFont; }

public Q_SLOTS:
    // The help command (F1 or a Help button).
    void requestHelp();

Q_SIGNALS:
    void helpRequested(int file, int context);

protected:
    // Bold labels and list double clicks; runs once, before the first show.
    virtual void setupWindow();
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void onListDoubleClicked();

    int m_helpFile;
    int m_helpContext;
    QFont m_boldFont;
    QPointer<QAbstractButton> m_okButton;
    bool m_setUp = false;
};

} // namespace zq::flash
