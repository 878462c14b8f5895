// The small dialog that rebinds one keyboard shortcut.
#include "forms/f_KeyCommandEdit.h"

#include "forms/u_DlgCommon.h"
#include "forms/u_DlgHotKey.h"

#include <QLabel>
#include <QPushButton>

// Lays out a hot-key field with OK and Cancel, which only end the dialog with a result; nothing
// here stores the shortcut, so the caller must read it from hkEdit while the dialog still exists.
TKeyCommandEditDlg::TKeyCommandEditDlg(QWidget *parent) : QDialog(parent)
{
    SetupDialogWindow(*this, QStringLiteral("Edit Key Command"), 265, 69);

    Label1 = NewLabel(this, QStringLiteral("Key Command:"), 8, 8);
    hkEdit = new THotKeyEdit(this);
    hkEdit->setObjectName(QStringLiteral("hkEdit"));
    hkEdit->setGeometry(88, 8, 169, 19);
    SetLeftEdge(*hkEdit, FieldLeft({Label1}, 88));
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setGeometry(92, 36, 77, 25);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setGeometry(180, 36, 77, 25);

    setTabOrder(hkEdit, btnOK);
    setTabOrder(btnOK, btnCancel);
    // Requested before the window is shown; Qt gives the field the focus once the dialog becomes
    // active.
    hkEdit->setFocus();

    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}
