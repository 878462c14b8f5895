// The keyboard shortcuts dialog.
#include "forms/f_KeyCommands.h"

#include "base/u_Text.h"
#include "config/u_Settings.h"
#include "forms/f_KeyCommandEdit.h"
#include "forms/u_DlgCommon.h"
#include "forms/u_DlgHotKey.h"
#include "forms/u_ErrorBox.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

namespace
{

// Shows the commands of the settings with their shortcuts in a grid and rebinds them in place. The
// constructor sets up an empty grid, then FormCreate fills it with a row per command. A row's
// button and the grid's own activation both make that row current and run vleMainEditButtonClick,
// which finds the command by the name in the key column and opens the edit dialog. An accepted
// edit goes straight into the settings object, and the row's text is refreshed from it.
enum { colKey, colValue };

} // namespace

TKeyCommandsDlg::TKeyCommandsDlg(TSettings &settings, QWidget *parent)
    : QDialog(parent), FSettings(settings)
{
    SetupDialogWindow(*this, QStringLiteral("Keyboard Shortcuts"), 322, 341);

    vleMain = new QTableWidget(0, 2, this);
    vleMain->setObjectName(QStringLiteral("vleMain"));
    vleMain->setGeometry(8, 8, 306, 289);
    vleMain->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Setting")});
    vleMain->horizontalHeader()->setSectionsClickable(false);
    vleMain->horizontalHeader()->setHighlightSections(false);
    vleMain->horizontalHeader()->setStretchLastSection(true);
    vleMain->setColumnWidth(colKey, 150);
    vleMain->verticalHeader()->hide();
    vleMain->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // FormCreate derives the button size from this height, so it has to be set before the rows are
    // filled.
    vleMain->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    vleMain->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    vleMain->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    vleMain->setEditTriggers(QAbstractItemView::NoEditTriggers);
    vleMain->setSelectionMode(QAbstractItemView::SingleSelection);
    vleMain->setTabKeyNavigation(false);

    btnClose = new QPushButton(QStringLiteral("Close"), this);
    btnClose->setGeometry(240, 308, 75, 25);
    // QDialog would otherwise make this the default button, and an Enter meant to edit a row would
    // also close the dialog.
    btnClose->setAutoDefault(false);

    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    // Enter or a double click on a row does what its "..." button does.
    connect(vleMain, &QTableWidget::activated, this, [this](const QModelIndex &index) {
        // The activated cell may be in the key column; the handler looks only at the current row,
        // so that is set first.
        vleMain->setCurrentCell(index.row(), colValue);
        RunGuarded(this, [this] { vleMainEditButtonClick(); });
    });

    FormCreate();
}

int TKeyCommandsDlg::Execute(TSettings &settings, QWidget *parent)
{
    TKeyCommandsDlg dialog(settings, parent);
    return dialog.exec();
}

// Gives nullptr for a row without a cell widget, such as one out of range.
QToolButton *TKeyCommandsDlg::EditButton(int row) const
{
    QWidget *cell = vleMain->cellWidget(row, colValue);
    return cell ? cell->findChild<QToolButton *>() : nullptr;
}

void TKeyCommandsDlg::FormCreate()
{
    const TKeyCommnds &commands = FSettings.KeyCommands;
    vleMain->setRowCount(commands.Count());
    // Two pixels less than the row, matching the layout's top and bottom margins of 1: a font
    // height of 13 gives rows of 19 and buttons of 17.
    const int buttonSize = vleMain->verticalHeader()->defaultSectionSize() - 2;
    for (int row = 0; row < commands.Count(); ++row) {
        const TKeyCommand &command = commands.Items(row);

        auto *key = new QTableWidgetItem(QString::fromStdString(command.Name));
        key->setFlags(Qt::ItemIsEnabled);
        key->setBackground(palette().brush(QPalette::Button));
        vleMain->setItem(row, colKey, key);
        auto *value = new QTableWidgetItem(QString::fromStdString(command.ShortCutText()));
        value->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        vleMain->setItem(row, colValue, value);

        // The button sits over the right end of the cell; the text stays the item's own.
        auto *cell = new QWidget(vleMain);
        auto *layout = new QHBoxLayout(cell);
        layout->setContentsMargins(0, 1, 1, 1);
        layout->addStretch();
        auto *button = new QToolButton(cell);
        button->setText(QStringLiteral("..."));
        button->setFixedSize(buttonSize, buttonSize);
        button->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(button);
        vleMain->setCellWidget(row, colValue, cell);
        // The row number is captured by value and stays right because rows are neither sorted,
        // added nor removed after this loop.
        connect(button, &QToolButton::clicked, this, [this, row] {
            vleMain->setCurrentCell(row, colValue);
            RunGuarded(this, [this] { vleMainEditButtonClick(); });
        });
    }
}

void TKeyCommandsDlg::vleMainEditButtonClick()
{
    const int row = vleMain->currentRow();
    // There is no current row, reported as -1, until a cell has been made current.
    if (row < 0)
        return;
    TKeyCommand *command =
        FSettings.KeyCommands.FindByName(vleMain->item(row, colKey)->text().toStdString());
    if (command == nullptr)
        return;

    TKeyCommandEditDlg edit(this);
    edit.setWindowTitle(QStringLiteral("Edit Command - ") + QString::fromStdString(command->Name));
    edit.hkEdit->SetHotKey(command->Key, command->Shift);
    if (edit.exec() != QDialog::Accepted)
        return;
    // Reached only after OK; both parts are stored before the shortcut text is asked for below, so
    // the cell shows the new binding.
    command->Key = edit.hkEdit->Key();
    command->Shift = edit.hkEdit->Shift();
    for (int r = 0; r < vleMain->rowCount(); ++r)
        if (SameText(vleMain->item(r, colKey)->text().toStdString(), command->Name)) {
            vleMain->item(r, colValue)->setText(QString::fromStdString(command->ShortCutText()));
            break;
        }
}
