#pragma once
// A static the program writes a value into (the challenge). On screen a plain label; on the
// accessibility bus it also offers its text through a text interface, so that a screen reader
// can show it on a braille display and review it character by character, while its accessible
// name says it in the form meant for speech.

#include <QLabel>

class ReadoutLabel : public QLabel {
public:
    explicit ReadoutLabel(QWidget* parent);
};
