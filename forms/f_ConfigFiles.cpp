// The served directories dialog.
#include "forms/f_ConfigFiles.h"

#include "base/u_Text.h"
#include "config/u_Settings.h"
#include "forms/u_DlgCommon.h"
#include "forms/u_ErrorBox.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <filesystem>
#include <memory>
#include <system_error>

namespace
{

// Lets the owner edit the served directories in a list and puts them into the settings object only
// on OK. While the dialog is open the rows are the working copy: LoadDirectories fills them,
// EditItem shows the selected row in the fields, EditChange writes the fields back to that row,
// and StoreDirectories rebuilds the settings from the rows. FUpdating marks changes made by the
// code itself, so that loading a row into the fields is not taken for typing. Nothing here writes
// the INI file.
enum { colName, colDir, colDescend };

// Draws the list's grid lines: a line under and to the right of each cell.
class TGridLineDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The cell is painted first so that the lines lie on top of it. They run along the last
        // pixels inside its rectangle, and the painter's state is restored because the view goes
        // on using the same painter.
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Midlight));
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->restore();
    }
};

// The cell's text is the only place that keeps the flag while the dialog is open, so this and
// IsTrueText must agree on the word.
QString BoolText(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

bool IsTrueText(const QString &text)
{
    return SameText(text.toStdString(), "True");
}

// Where the folder dialog starts: the typed directory when it exists, otherwise the text up to
// its last "/" when that exists, otherwise nowhere in particular.
QString BrowseStart(const QString &typed)
{
    // With an error code, is_directory answers false for a path it cannot examine instead of
    // throwing.
    std::error_code ec;
    std::string start = typed.toStdString();
    if (std::filesystem::is_directory(start, ec))
        return typed;
    // If "/srv/films/new" does not exist, "/srv/films/" is tried. The slash is kept so that "/new"
    // leads to "/" and not to an empty string. Only this one step back is made.
    const std::size_t slash = start.rfind('/');
    start = slash == std::string::npos ? std::string() : start.substr(0, slash + 1);
    if (start.empty() || !std::filesystem::is_directory(start, ec))
        return {};
    return QString::fromStdString(start);
}

} // namespace

TConfigFilesDlg::TConfigFilesDlg(TSettings &settings, QWidget *parent)
    : QDialog(parent), FSettings(settings)
{
    // btnBrowseClick calls this member rather than the Qt dialog. An empty result means that the
    // owner cancelled.
    FBrowseFolder = [](QWidget *owner, const QString &title, const QString &start) {
        return QFileDialog::getExistingDirectory(owner, title, start);
    };
    // Yes is the default button; closing the box or pressing Escape counts as No.
    FConfirm = [](QWidget *owner, const QString &title, const QString &text) {
        return QMessageBox::question(owner, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::Yes) == QMessageBox::Yes;
    };

    SetupDialogWindow(*this, QStringLiteral("Configure Server Files"), 553, 321);

    Label1 = NewLabel(this, QStringLiteral("Served Directories"), 8, 4);

    lvDirs = new QTreeWidget(this);
    lvDirs->setObjectName(QStringLiteral("lvDirs"));
    lvDirs->setGeometry(8, 20, 537, 150);
    lvDirs->setColumnCount(3);
    lvDirs->setHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("Directory"), QStringLiteral("Descend?")});
    lvDirs->headerItem()->setTextAlignment(colDescend, Qt::AlignCenter);
    lvDirs->header()->setSectionsClickable(false);
    lvDirs->header()->setSectionsMovable(false);
    lvDirs->header()->setStretchLastSection(false);
    lvDirs->setColumnWidth(colName, 150);
    lvDirs->setColumnWidth(colDir, 300);
    lvDirs->setColumnWidth(colDescend, 65);
    lvDirs->setRootIsDecorated(false);
    lvDirs->setItemsExpandable(false);
    lvDirs->setUniformRowHeights(true);
    lvDirs->setAllColumnsShowFocus(true);
    lvDirs->setSelectionMode(QAbstractItemView::SingleSelection);
    lvDirs->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Cells cannot be edited in place: their text changes only through the fields below the list.
    lvDirs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // setItemDelegate does not take ownership; the list deletes the delegate because it is its
    // parent.
    lvDirs->setItemDelegate(new TGridLineDelegate(lvDirs));
    {
        // The selection stays as visible as with the focus when the list loses it.
        QPalette palette = lvDirs->palette();
        palette.setColor(QPalette::Inactive, QPalette::Highlight,
                         palette.color(QPalette::Active, QPalette::Highlight));
        palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                         palette.color(QPalette::Active, QPalette::HighlightedText));
        lvDirs->setPalette(palette);
    }
    // Mouse events of an item view arrive at its viewport, so a filter on the list itself would
    // miss the clicks.
    lvDirs->viewport()->installEventFilter(this);

    gbEdit = new QGroupBox(QStringLiteral("Edit Selected Directory"), this);
    gbEdit->setGeometry(8, 176, 537, 105);
    Label3 = NewLabel(gbEdit, QStringLiteral("Name:"), 8, 20);
    edtName = new QLineEdit(gbEdit);
    edtName->setObjectName(QStringLiteral("edtName"));
    edtName->setGeometry(60, 20, 465, 21);
    UseButtonFaceWhenDisabled(*edtName);
    Label2 = NewLabel(gbEdit, QStringLiteral("Directory:"), 8, 48);
    edtDir = new QLineEdit(gbEdit);
    edtDir->setObjectName(QStringLiteral("edtDir"));
    edtDir->setGeometry(60, 48, 445, 21);
    UseButtonFaceWhenDisabled(*edtDir);
    btnBrowse = new QPushButton(QStringLiteral("..."), gbEdit);
    btnBrowse->setGeometry(504, 48, 21, 21);
    // Push buttons in a dialog are auto-default, so this one would take Enter from OK while it has
    // the focus.
    btnBrowse->setAutoDefault(false);
    chkDescend = new QCheckBox(QStringLiteral("Descend into Sub-Directories"), gbEdit);
    chkDescend->setGeometry(60, 76, 257, 17);
    // One left edge for both fields and the check box, worked out from the two labels; the 60 in
    // the geometries above is only the starting value.
    const int fieldLeft = FieldLeft({Label3, Label2}, 60);
    SetLeftEdge(*edtName, fieldLeft);
    SetLeftEdge(*edtDir, fieldLeft);
    chkDescend->move(fieldLeft, chkDescend->y());

    btnAdd = new QPushButton(QStringLiteral("Add"), this);
    btnAdd->setGeometry(8, 288, 77, 25);
    btnDelete = new QPushButton(QStringLiteral("Remove"), this);
    btnDelete->setGeometry(96, 288, 77, 25);
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setGeometry(380, 288, 77, 25);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setGeometry(468, 288, 77, 25);

    setTabOrder(lvDirs, edtName);
    setTabOrder(edtName, edtDir);
    setTabOrder(edtDir, btnBrowse);
    setTabOrder(btnBrowse, chkDescend);
    setTabOrder(chkDescend, btnAdd);
    setTabOrder(btnAdd, btnDelete);
    setTabOrder(btnDelete, btnOK);
    setTabOrder(btnOK, btnCancel);

    connect(lvDirs->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &selected, const QItemSelection &deselected) {
                RunGuarded(this, [&] {
                    // A selected row reports one index per column, so the test for colName makes
                    // it one call per row. The deselected rows come first, and the handler ignores
                    // them.
                    for (const QModelIndex &index : deselected.indexes())
                        if (index.column() == colName)
                            lvDirsSelectItem(lvDirs->topLevelItem(index.row()), false);
                    for (const QModelIndex &index : selected.indexes())
                        if (index.column() == colName)
                            lvDirsSelectItem(lvDirs->topLevelItem(index.row()), true);
                });
            });
    // textChanged also fires when code sets the text. EditItem silences that with FUpdating, while
    // btnBrowseClick relies on it to get the chosen folder into the row.
    connect(edtName, &QLineEdit::textChanged, this,
            [this] { Handle(&TConfigFilesDlg::EditChange); });
    connect(edtDir, &QLineEdit::textChanged, this,
            [this] { Handle(&TConfigFilesDlg::EditChange); });
    // clicked comes from the owner's action only, not from setChecked.
    connect(chkDescend, &QCheckBox::clicked, this,
            [this] { Handle(&TConfigFilesDlg::EditChange); });
    connect(btnAdd, &QPushButton::clicked, this, [this] { Handle(&TConfigFilesDlg::btnAddClick); });
    connect(btnDelete, &QPushButton::clicked, this,
            [this] { Handle(&TConfigFilesDlg::btnDeleteClick); });
    connect(btnBrowse, &QPushButton::clicked, this,
            [this] { Handle(&TConfigFilesDlg::btnBrowseClick); });
    connect(btnOK, &QPushButton::clicked, this, [this] { Handle(&TConfigFilesDlg::btnOKClick); });
    // Cancel simply drops the rows; the settings were not touched.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Comes last because it uses the widgets created above.
    FormCreate();
}

int TConfigFilesDlg::Execute(TSettings &settings, QWidget *parent)
{
    // The dialog lives only for this call. The result is QDialog::Accepted after OK and
    // QDialog::Rejected otherwise.
    TConfigFilesDlg dialog(settings, parent);
    return dialog.exec();
}

void TConfigFilesDlg::Handle(void (TConfigFilesDlg::*handler)())
{
    RunGuarded(this, [&] { (this->*handler)(); });
}

bool TConfigFilesDlg::eventFilter(QObject *watched, QEvent *event)
{
    // A click on the empty part of the list clears the selection, as the owner expects from a
    // report list; Qt's single-selection view would keep it.
    if (watched == lvDirs->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            if (!lvDirs->indexAt(mouse->position().toPoint()).isValid())
                lvDirs->clearSelection();
            // Needed after clearSelection: a selection change that only deselects leaves the
            // fields as they were, and lvDirsClick is what empties and disables them.
            Handle(&TConfigFilesDlg::lvDirsClick);
        }
    }
    // The click is not swallowed; the list still handles the release itself.
    return QDialog::eventFilter(watched, event);
}

void TConfigFilesDlg::FormCreate()
{
    EditItem(nullptr);
    FUpdating = false;
    LoadDirectories();
}

QTreeWidgetItem *TConfigFilesDlg::SelectedItem() const
{
    // The list is in single-selection mode, so there is one item at most.
    const QList<QTreeWidgetItem *> selected = lvDirs->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

void TConfigFilesDlg::DirectoryToItem(const TVideoDirectory &directory, QTreeWidgetItem &item)
{
    item.setText(colName, QString::fromStdString(directory.Name));
    item.setText(colDir, QString::fromStdString(directory.Dir));
    item.setText(colDescend, BoolText(directory.Descend));
    item.setTextAlignment(colDescend, Qt::AlignCenter);
}

void TConfigFilesDlg::LoadDirectories()
{
    FUpdating = true;
    // The destructor runs on each way out, an exception included. Otherwise the list would stay
    // frozen and the handlers would go on ignoring the owner.
    struct TResume {
        TConfigFilesDlg &Dlg;
        ~TResume()
        {
            Dlg.lvDirs->setUpdatesEnabled(true);
            Dlg.FUpdating = false;
        }
    } resume{*this};
    lvDirs->clear();
    lvDirs->setUpdatesEnabled(false);
    // Constructing an item with the list as parent appends it and makes the list its owner, so
    // rows keep the order of the settings.
    for (int index = 0; index < FSettings.DirCount(); ++index)
        DirectoryToItem(FSettings.Dirs(index), *new QTreeWidgetItem(lvDirs));
}

void TConfigFilesDlg::StoreDirectories()
{
    // Destroys the old entries, so references obtained from Dirs() before this call are no longer
    // valid. The new ones follow the row order.
    FSettings.ClearDirs();
    for (int row = 0; row < lvDirs->topLevelItemCount(); ++row) {
        const QTreeWidgetItem &item = *lvDirs->topLevelItem(row);
        TVideoDirectory &directory = FSettings.AddDir();
        directory.Name = item.text(colName).toStdString();
        directory.Dir = item.text(colDir).toStdString();
        // Always set, because AddDir returns an entry with Descend on.
        directory.Descend = IsTrueText(item.text(colDescend));
    }
}

void TConfigFilesDlg::EditItem(QTreeWidgetItem *item)
{
    if (FUpdating)
        return;
    const bool present = item != nullptr;
    edtName->setEnabled(present);
    edtDir->setEnabled(present);
    chkDescend->setEnabled(present);
    btnBrowse->setEnabled(present);
    btnDelete->setEnabled(present);

    // EditChange writes all three fields at once. Without the flag, setting the name on a move
    // from row A to row B would copy A's directory, still in edtDir, into B before B's own was
    // loaded.
    FUpdating = true;
    struct TReset {
        bool &Flag;
        ~TReset() { Flag = false; }
    } reset{FUpdating};
    if (present) {
        edtName->setText(item->text(colName));
        edtDir->setText(item->text(colDir));
        chkDescend->setChecked(IsTrueText(item->text(colDescend)));
    } else {
        edtName->clear();
        edtDir->clear();
        chkDescend->setChecked(false);
    }
}

void TConfigFilesDlg::lvDirsSelectItem(QTreeWidgetItem *item, bool selected)
{
    // Deselection alone is ignored: when another row is chosen, its own call fills the fields.
    if (FUpdating || !selected)
        return;
    EditItem(item);
}

void TConfigFilesDlg::lvDirsClick()
{
    if (FUpdating)
        return;
    // A click on a row needs nothing here, as the selection change has already loaded it.
    if (SelectedItem() == nullptr)
        EditItem(nullptr);
}

void TConfigFilesDlg::EditChange()
{
    if (FUpdating)
        return;
    QTreeWidgetItem *item = SelectedItem();
    if (item == nullptr)
        return;
    // Writing to the row starts no loop, since the dialog listens to the list's selection and not
    // to its items' text.
    item->setText(colName, edtName->text());
    item->setText(colDir, edtDir->text());
    item->setText(colDescend, BoolText(chkDescend->isChecked()));
}

void TConfigFilesDlg::btnAddClick()
{
    auto *item = new QTreeWidgetItem(lvDirs);
    // A new row starts without descending, unlike a fresh entry from AddDir.
    item->setText(colDescend, BoolText(false));
    item->setTextAlignment(colDescend, Qt::AlignCenter);
    // Selecting the row has to precede btnBrowseClick: it loads and enables the fields, and
    // EditChange puts the chosen folder into the selected row.
    lvDirs->setCurrentItem(item);
    lvDirs->scrollToItem(item);
    edtName->setFocus();
    // Cancelling the folder dialog leaves the new row in the list with an empty directory, ready
    // for typing.
    btnBrowseClick();
}

void TConfigFilesDlg::btnDeleteClick()
{
    QTreeWidgetItem *item = SelectedItem();
    if (item == nullptr)
        return;
    if (!FConfirm(this, QStringLiteral("Confirm"),
                  QStringLiteral("Are you sure you want to remove this directory?")))
        return;
    // takeTopLevelItem only detaches the row from the list; the caller owns it from then on, and
    // the unique_ptr deletes it.
    std::unique_ptr<QTreeWidgetItem> removed(
        lvDirs->takeTopLevelItem(lvDirs->indexOfTopLevelItem(item)));
    // Qt moves the selection to a neighbour of a removed row; after Remove nothing is selected.
    lvDirs->selectionModel()->clear();
    // Clearing the selection does not empty the fields, so they are reset here.
    EditItem(nullptr);
}

void TConfigFilesDlg::btnBrowseClick()
{
    const QString chosen = FBrowseFolder(this, QStringLiteral("Select Directory to Serve"),
                                         BrowseStart(edtDir->text()));
    // After a cancel the typed text stays. Otherwise setText fires textChanged, through which
    // EditChange updates the row.
    if (!chosen.isEmpty())
        edtDir->setText(chosen);
}

void TConfigFilesDlg::btnOKClick()
{
    // Stored before accept, so the settings are complete when exec returns; if storing throws,
    // accept is not reached and the dialog stays open.
    StoreDirectories();
    accept();
}
