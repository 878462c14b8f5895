// Translation of Qt key events into the shortcut table's Windows virtual-key codes.
#pragma once

#include "playback/u_KeyCommands.h"

#include <Qt>
#include <cstdint>

/// The virtual-key code of a Qt key (QKeyEvent::key()); 0 for a key without one.
/// Keys are physical keys: the shifted symbols of the US layout give the key they are typed on
/// ("!" is the key "1", "?" the key "/"). With Qt::KeypadModifier the digits and the operator
/// keys give the numeric keypad's codes (0x60 to 0x6F); keypad navigation keys give the same
/// codes as the main navigation keys. Shift, Ctrl and Alt pressed alone give 0x10, 0x11, 0x12.
uint16_t QtKeyToVk(int qtKey, Qt::KeyboardModifiers mods);

/// The shortcut modifiers held in `mods`; only Shift, Ctrl and Alt are carried.
TShiftState QtModsToShift(Qt::KeyboardModifiers mods);
