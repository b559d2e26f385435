#pragma once
// Keys typed into a PIN field, kept from the accessibility bus's keystroke listeners.
//
// Once any program of the session listens on the accessibility bus, Qt's bridge filters every
// event of the application and sends each key that comes from the window system (a
// spontaneous key press or release) with its text, key symbol and key code to every
// registered keystroke listener, before the focused widget sees it. The bridge leaves alone
// the keys the application sends itself. So a key that would type a character into a PIN field
// (a dead key, which starts one, included) is delivered as the application's own copy and its
// text is wiped: the field gets the character, no listener hears of it. So is the key's
// release, even when the focus has left the field by then.
//
// What a screen reader needs still reaches it: the editing keys, Tab, Enter, Escape, the
// modifiers, every key with Control, Alt or Meta held, and every key typed while Insert or
// Caps Lock (the screen reader's own modifier) is held. (A key Qt gives to a shortcut, such as
// the C of the dialog's Alt+C, never reaches the bridge, PIN field or not.)
// The reader still hears each character typed as the field's announcement of a mask
// character.

#include <QtGlobal>

class QEvent;
class QKeyEvent;
class QObject;

class PinKeystrokes {
public:
    // Delivers `event` for `receiver` as described when it is a typing key on its way to a PIN
    // field with the focus; `result` is then what the delivery returned. False, and `event`
    // left alone, otherwise.
    bool deliverQuietly(QObject* receiver, QEvent* event, bool& result);

private:
    // Notes the screen reader's modifier going down and up, and forgets it when the
    // application loses the keyboard (its release then goes elsewhere).
    void observe(const QEvent* event);

    // Whether `key` is the release of a key whose press went quietly (the focus may have left
    // the field in between); forgets the key when it is.
    bool releasesQuietKey(const QKeyEvent* key);

    bool insertHeld_ = false;
    bool capsLockHeld_ = false;
    // Keys (native scan codes) pressed quietly and not yet released: a few at a time.
    static constexpr int kHeldKeys = 16;
    quint32 quietKeys_[kHeldKeys] = {};
};
