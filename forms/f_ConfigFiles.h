// The served directories dialog: the owner's list of directories offered to the browsers.
#pragma once

#include <QDialog>
#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TSettings;
struct TVideoDirectory;

/// Works on a copy of the served directories in its list; OK replaces the settings' served
/// directories with the rows in list order, Cancel leaves them untouched. Never saves the INI
/// file. Use: `TConfigFilesDlg dlg(settings, mainWindow); dlg.exec();` (or `Execute`): modal,
/// centred on the main window, destroyed when it returns. Event handlers show their errors in
/// the standard error box and never let them leave the event loop.
class TConfigFilesDlg : public QDialog
{
    Q_OBJECT

public:
    /// Asks for a folder: (parent, title, starting folder or empty) -> chosen folder, or empty
    /// when the owner cancels.
    using TFolderBrowser =
        std::function<QString(QWidget *parent, const QString &title, const QString &start)>;
    /// Asks a Yes/No question: (parent, title, text) -> true for Yes.
    using TConfirmation =
        std::function<bool(QWidget *parent, const QString &title, const QString &text)>;

    /// Reads the served directories of `settings` into the list; `parent` is the main window.
    TConfigFilesDlg(TSettings &settings, QWidget *parent);
    /// Creates the dialog, shows it modally and destroys it; returns its result.
    static int Execute(TSettings &settings, QWidget *parent);

    /// Replaces the folder dialog (QFileDialog::getExistingDirectory by default).
    void SetFolderBrowser(TFolderBrowser browser) { FBrowseFolder = std::move(browser); }
    /// Replaces the confirmation box (QMessageBox::question by default).
    void SetConfirmation(TConfirmation confirm) { FConfirm = std::move(confirm); }

    // Controls; owned by the dialog through Qt's parent ownership.
    QLabel *Label1;
    QTreeWidget *lvDirs;
    QGroupBox *gbEdit;
    QLabel *Label3;
    QLineEdit *edtName;
    QLabel *Label2;
    QLineEdit *edtDir;
    QPushButton *btnBrowse;
    QCheckBox *chkDescend;
    QPushButton *btnAdd;
    QPushButton *btnDelete;
    QPushButton *btnOK;
    QPushButton *btnCancel;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    void lvDirsSelectItem(QTreeWidgetItem *item, bool selected);
    void lvDirsClick();
    void EditChange();
    void btnAddClick();
    void btnDeleteClick();
    void btnBrowseClick();
    void btnOKClick();

    void DirectoryToItem(const TVideoDirectory &directory, QTreeWidgetItem &item);
    void LoadDirectories();
    void StoreDirectories();
    /// Shows `item` in the edit group; nullptr empties and disables the group.
    void EditItem(QTreeWidgetItem *item);
    [[nodiscard]] QTreeWidgetItem *SelectedItem() const;
    /// Runs an event handler; an error it raises goes to the standard error box.
    void Handle(void (TConfigFilesDlg::*handler)());

    TSettings &FSettings;
    bool FUpdating = false;
    TFolderBrowser FBrowseFolder;
    TConfirmation FConfirm;
};
