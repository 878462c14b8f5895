// The web page settings dialog: page colour, style sheet and the extensions of video files.
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class TSettings;

/// Edits BodyColor, CSS and FileTypes of a settings object. Each line of a text box is one
/// entry; OK stores them as they stand (nothing is checked), Cancel changes nothing, and
/// "Reset to Defaults" fills the controls only. Never saves the INI file.
/// Use: `TConfigPageDlg dlg(settings, mainWindow); dlg.exec();` (or `Execute`): modal, centred
/// on the main window, destroyed when it returns.
class TConfigPageDlg : public QDialog
{
    Q_OBJECT

public:
    /// Copies the three settings into the controls; `parent` is the main window.
    TConfigPageDlg(TSettings &settings, QWidget *parent);
    /// Creates the dialog, shows it modally and destroys it; returns its result.
    static int Execute(TSettings &settings, QWidget *parent);

    // Controls; owned by the dialog through Qt's parent ownership.
    QLabel *Label1;
    QComboBox *cmbBodyColor;
    QLabel *Label2;
    QPlainTextEdit *memCSS;
    QLabel *Label3;
    QPlainTextEdit *memFileTypes;
    QPushButton *btnReset;
    QPushButton *btnOK;
    QPushButton *btnCancel;

private:
    void FormCreate();
    void btnResetClick();
    void btnOKClick();
    void LoadPageSettings();
    void StorePageSettings();

    TSettings &FSettings;
};
