// What the configuration dialogs share.
#include "forms/u_DlgCommon.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <algorithm>

void SetupDialogWindow(QDialog &dialog, const QString &caption, int clientWidth, int clientHeight)
{
    dialog.setWindowTitle(caption);
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    dialog.setFixedSize(clientWidth, clientHeight);
    // The layout is measured for an 11-pixel sans-serif face; keep the system's family at that
    // height so captions fit the fixed positions.
    QFont font = dialog.font();
    font.setPixelSize(11);
    dialog.setFont(font);
}

QLabel *NewLabel(QWidget *parent, const QString &text, int x, int y)
{
    auto *label = new QLabel(text, parent);
    label->move(x, y);
    label->adjustSize();
    return label;
}

void UseButtonFaceWhenDisabled(QLineEdit &edit)
{
    QPalette palette = edit.palette();
    palette.setColor(QPalette::Disabled, QPalette::Base,
                     palette.color(QPalette::Active, QPalette::Button));
    edit.setPalette(palette);
}

int FieldLeft(std::initializer_list<const QLabel *> labels, int designLeft)
{
    int left = designLeft;
    for (const QLabel *label : labels)
        left = std::max(left, label->geometry().right() + 1 + 4);
    return left;
}

void SetLeftEdge(QWidget &field, int left)
{
    const QRect g = field.geometry();
    field.setGeometry(left, g.top(), g.right() + 1 - left, g.height());
}
