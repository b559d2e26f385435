#pragma once
// Password fields on the accessibility bus. Qt's own accessible line edit hides a password
// field's text from text queries, but the change notifications it sends while the card holder
// types (and when the field is emptied) carry the characters themselves, so any process that
// listens on the accessibility bus would read the PIN as it is typed. The handler installed
// here replaces the text of those notifications by the mask character, one per character,
// before they reach the platform: a screen reader still hears that a character was added or
// removed, where and how many, and never which.

#include <QChar>

// The character that stands for each character of a hidden field, on screen and on the bus.
inline constexpr QChar kSecretMaskCharacter = u'*';

// Installs the handler in front of whatever handles accessibility updates now. Idempotent;
// call it once a QGuiApplication exists.
void installSecretFieldAccessibility();
