// The keyboard shortcuts dialog: every command with its shortcut, rebound one at a time.
#pragma once

#include <QDialog>

class QPushButton;
class QToolButton;
class QTableWidget;
class TSettings;

/// Shows the shortcut table of a settings object, one row per command in table order. Each
/// row's "..." button (or Enter or a double click on the row) opens the edit dialog; a
/// rebinding confirmed there changes the table at once and cannot be cancelled afterwards.
/// Never saves the INI file. Use: `TKeyCommandsDlg dlg(settings, mainWindow); dlg.exec();` (or
/// `Execute`): modal, centred on the main window, destroyed when it returns.
class TKeyCommandsDlg : public QDialog
{
    Q_OBJECT

public:
    /// Fills the grid from `settings.KeyCommands`; `parent` is the main window.
    TKeyCommandsDlg(TSettings &settings, QWidget *parent);
    /// Creates the dialog, shows it modally and destroys it; returns its result.
    static int Execute(TSettings &settings, QWidget *parent);

    /// The "..." button of a row (for tests and screenshots).
    [[nodiscard]] QToolButton *EditButton(int row) const;

    // Controls; owned by the dialog through Qt's parent ownership.
    QTableWidget *vleMain;
    QPushButton *btnClose;

private:
    void FormCreate();
    void vleMainEditButtonClick();

    TSettings &FSettings;
};
