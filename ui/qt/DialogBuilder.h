#pragma once
// Turns a dialog template into Qt widgets: one child widget per control, in template order
// (which makes it the tab order), placed by converting its dialog-unit rectangle with the
// metrics of the given font.

#include <cstdint>
#include <vector>

#include <QFont>

#include "DialogTemplate.h"

class QDialog;
class QWidget;

struct BuiltControl {
    std::int32_t id;
    QWidget* widget;
};

// Creates the controls of `dialogTemplate` as children of `dialog`, gives the dialog `font`,
// the template's caption and its fixed size, and returns the controls in template order.
// Every control gets the template's symbolic name as object name and an accessible name: a
// button its own text, a label its words without decoration, an input field or a display the
// text of the label before it, which also becomes their buddy (the labelled-by relation).
// A display (a static with an id) is a ReadoutLabel.
std::vector<BuiltControl> buildFromTemplate(QDialog& dialog,
                                            const dialog::DialogTemplate& dialogTemplate,
                                            const QFont& font);
