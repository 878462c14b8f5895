// The hot-key control of the shortcut editor.
#include "forms/u_DlgHotKey.h"

#include "forms/u_QtKeys.h"

#include <QAction>
#include <QKeyEvent>
#include <QStyle>

namespace
{

bool IsModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}

// The modifier a modifier key stands for; X11 reports the state from before the key's own event.
TShiftState OwnShift(int key)
{
    switch (key) {
    case Qt::Key_Shift:
        return ssShift;
    case Qt::Key_Control:
        return ssCtrl;
    case Qt::Key_Alt:
        return ssAlt;
    default:
        return 0;
    }
}

QString PrefixText(TShiftState shift)
{
    return QString::fromStdString(ModifierText(shift));
}

} // namespace

THotKeyEdit::THotKeyEdit(QWidget *parent) : QLineEdit(parent)
{
    // Read-only keeps typing, pasting and input methods out; the key handlers below still run.
    setReadOnly(true);
    setContextMenuPolicy(Qt::NoContextMenu);
    setPlaceholderText(QStringLiteral("None"));
    FClearAction = addAction(style()->standardIcon(QStyle::SP_LineEditClearButton),
                             QLineEdit::TrailingPosition);
    FClearAction->setToolTip(QStringLiteral("Clear"));
    connect(FClearAction, &QAction::triggered, this, [this] {
        ClearHotKey();
        emit HotKeyChanged();
    });
    ShowHotKey();
}

void THotKeyEdit::SetHotKey(uint16_t key, TShiftState shift)
{
    FKey = key;
    FShift = key == 0 ? 0 : static_cast<TShiftState>(shift & (ssShift | ssCtrl | ssAlt));
    ShowHotKey();
}

void THotKeyEdit::ShowHotKey()
{
    setText(QString::fromStdString(ShortCutToText(FKey, FShift)));
    FClearAction->setVisible(FKey != 0);
}

THotKeyEdit::TKeyUse THotKeyEdit::UseOf(const QKeyEvent &e)
{
    const TShiftState shift = QtModsToShift(e.modifiers());
    const int key = e.key();
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && (shift & ~ssShift) == 0)
        return TKeyUse::Dialog;
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) && shift == 0)
        return TKeyUse::Dialog;
    if (key == Qt::Key_Backspace && shift == 0)
        return TKeyUse::Clear;
    if (IsModifierKey(key))
        return TKeyUse::Preview;
    return TKeyUse::Capture;
}

bool THotKeyEdit::event(QEvent *e)
{
    // Claim every key we capture before shortcuts or the dialog see it, Tab included.
    if (e->type() == QEvent::ShortcutOverride || e->type() == QEvent::KeyPress) {
        auto *ke = static_cast<QKeyEvent *>(e);
        if (UseOf(*ke) != TKeyUse::Dialog) {
            if (e->type() == QEvent::ShortcutOverride) {
                e->accept();
                return true;
            }
            keyPressEvent(ke);
            return true;
        }
    }
    return QLineEdit::event(e);
}

void THotKeyEdit::keyPressEvent(QKeyEvent *e)
{
    switch (UseOf(*e)) {
    case TKeyUse::Dialog:
        e->ignore();
        return;
    case TKeyUse::Clear:
        ClearHotKey();
        emit HotKeyChanged();
        break;
    case TKeyUse::Preview:
        setText(PrefixText(QtModsToShift(e->modifiers()) | OwnShift(e->key())));
        break;
    case TKeyUse::Capture:
        if (const uint16_t vk = QtKeyToVk(e->key(), e->modifiers()); vk != 0) {
            SetHotKey(vk, QtModsToShift(e->modifiers()));
            emit HotKeyChanged();
        }
        break;
    }
    e->accept();
}

void THotKeyEdit::keyReleaseEvent(QKeyEvent *e)
{
    // Releasing the last modifier of a preview without a key brings the shortcut back.
    if (IsModifierKey(e->key())) {
        const auto held =
            static_cast<TShiftState>(QtModsToShift(e->modifiers()) & ~OwnShift(e->key()));
        if (held == 0)
            ShowHotKey();
        else
            setText(PrefixText(held));
    }
    e->accept();
}

void THotKeyEdit::focusInEvent(QFocusEvent *e)
{
    // A shortcut is replaced whole by the next key, so there is nothing to select.
    QLineEdit::focusInEvent(e);
    deselect();
}

void THotKeyEdit::focusOutEvent(QFocusEvent *e)
{
    ShowHotKey();
    QLineEdit::focusOutEvent(e);
}
