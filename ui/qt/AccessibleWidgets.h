#pragma once
// How the dialog's own widgets appear on the accessibility bus: a ReadoutLabel as a label
// with a text interface, an Announcer as a notification, a PinField as a password text whose
// text is its mask.

// Installs the accessible-interface factory for them. Idempotent; the widgets call it
// themselves when they are made.
void installAccessibleWidgets();
