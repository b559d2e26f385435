#include "ReadoutLabel.h"

#include "AccessibleWidgets.h"

ReadoutLabel::ReadoutLabel(QWidget* parent) : QLabel() {
    installAccessibleWidgets();
    // Parented only now: the accessibility events of setting the parent are raised by an object
    // that is already a ReadoutLabel, so its accessible interface is the one of this class.
    setParent(parent);
}
