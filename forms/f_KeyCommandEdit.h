// The small dialog that rebinds one keyboard shortcut.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class THotKeyEdit;

/// A hot-key control with OK and Cancel. The caller sets the caption and the shortcut shown,
/// runs it modally and, on OK, reads the shortcut back from `hkEdit`.
class TKeyCommandEditDlg : public QDialog
{
    Q_OBJECT

public:
    /// `parent` is the shortcuts dialog, so that this one opens centred on it.
    explicit TKeyCommandEditDlg(QWidget *parent);

    // Controls; owned by the dialog through Qt's parent ownership.
    QLabel *Label1;
    THotKeyEdit *hkEdit;
    QPushButton *btnOK;
    QPushButton *btnCancel;
};
