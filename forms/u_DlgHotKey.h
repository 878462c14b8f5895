// The hot-key control of the shortcut editor: captures one key with its Shift, Ctrl and Alt.
#pragma once

#include "playback/u_KeyCommands.h"

#include <QLineEdit>
#include <cstdint>

class QAction;

/// Shows a shortcut as its text and replaces it with the next key pressed, with whatever of
/// Shift, Ctrl and Alt is held (none is fine too). A modifier pressed alone only previews.
///
/// Keys the control leaves to the dialog: Tab and Shift+Tab (focus), Enter and Esc without
/// modifiers (OK and Cancel). Backspace without modifiers, or the clear button inside the
/// field, clears the shortcut: key 0, no modifiers, empty text.
class THotKeyEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit THotKeyEdit(QWidget *parent = nullptr);

    /// Key 0 clears, whatever `shift` holds.
    void SetHotKey(uint16_t key, TShiftState shift);
    void ClearHotKey() { SetHotKey(0, 0); }
    [[nodiscard]] uint16_t Key() const { return FKey; }
    [[nodiscard]] TShiftState Shift() const { return FShift; }

signals:
    /// The user changed the shortcut (pressed a key or cleared it).
    void HotKeyChanged();

protected:
    bool event(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    enum class TKeyUse { Dialog, Clear, Preview, Capture };
    [[nodiscard]] static TKeyUse UseOf(const QKeyEvent &e);
    void ShowHotKey();

    uint16_t FKey = 0;
    TShiftState FShift = 0;
    QAction *FClearAction = nullptr;
};
