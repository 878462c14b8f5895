// What the configuration dialogs share: their window style, font and placed controls.
#pragma once

#include <initializer_list>

class QDialog;
class QLabel;
class QLineEdit;
class QString;
class QWidget;

/// Fixed client size, caption, a title bar without buttons and the dialogs' 11-pixel font.
void SetupDialogWindow(QDialog &dialog, const QString &caption, int clientWidth, int clientHeight);

/// A label at (x, y) sized to its text; the layout's label widths are those of a narrower font.
QLabel *NewLabel(QWidget *parent, const QString &text, int x, int y);

/// The left edge for fields placed after `labels` at `designLeft`: moved right, when the system
/// font's wider text would reach into them, to leave a 4-pixel gap.
int FieldLeft(std::initializer_list<const QLabel *> labels, int designLeft);

/// Moves `field`'s left edge to `left`, keeping its right edge.
void SetLeftEdge(QWidget &field, int left);

/// Gives an edit the window colour while enabled and the button-face colour while disabled.
void UseButtonFaceWhenDisabled(QLineEdit &edit);
