#include "DialogBuilder.h"

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include "DialogUnits.h"
#include "PinField.h"
#include "ReadoutLabel.h"
#include "SpokenText.h"
#include "UpperCaseValidator.h"

namespace {

using namespace dialog::style;

Qt::Alignment staticAlignment(std::uint32_t style) {
    Qt::Alignment alignment;
    switch (style & SS_TYPEMASK) {
    case SS_CENTER:
        alignment = Qt::AlignHCenter;
        break;
    case SS_RIGHT:
        alignment = Qt::AlignRight;
        break;
    default:
        alignment = Qt::AlignLeft;
        break;
    }
    return alignment | ((style & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop);
}

QWidget* makeButton(const dialog::ControlTemplate& control, const QString& text, QWidget* parent) {
    if ((control.style & BS_TYPEMASK) == BS_GROUPBOX) {
        return new QGroupBox(text, parent);
    }
    auto* button = new QPushButton(text, parent);
    button->setDefault((control.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
    return button;
}

// A static with an id of its own is a display the program writes into; the others are fixed
// texts.
QLabel* makeStatic(const dialog::ControlTemplate& control, const QString& text, QWidget* parent) {
    QLabel* label = control.id != dialog::kIdStatic ? new ReadoutLabel(parent) : new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(staticAlignment(control.style));
    // A vertically centred static is a single line; any other one wraps.
    label->setWordWrap(!(control.style & SS_CENTERIMAGE));
    if (control.style & SS_SUNKEN) {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setLineWidth(1);
    }
    return label;
}

// A hidden field (ES_PASSWORD) holds a PIN: it becomes the dialog's own PIN field, whose
// characters live only in a secret block. Any other edit control is a line edit.
QWidget* makeEdit(const dialog::ControlTemplate& control, QWidget* parent) {
    const bool border = (control.style & WS_BORDER) != 0;
    if (control.style & ES_PASSWORD) {
        auto* field = new PinField(parent);
        field->setFrame(border);
        return field;
    }
    auto* edit = new QLineEdit(parent);
    edit->setFrame(border);
    if (control.style & ES_UPPERCASE) {
        new UpperCaseValidator(edit);  // the field's validator, owned by it
    }
    return edit;
}

}  // namespace

std::vector<BuiltControl> buildFromTemplate(QDialog& dialog,
                                            const dialog::DialogTemplate& dialogTemplate,
                                            const QFont& font) {
    dialog.setFont(font);
    dialog.setWindowTitle(QString::fromUtf16(dialogTemplate.caption));
    const DialogBaseUnits units = dialogBaseUnits(font);
    dialog.setFixedSize(dialogUnitsToPixels(dialogTemplate.width, dialogTemplate.height, units));

    std::vector<BuiltControl> built;
    built.reserve(dialogTemplate.controls.size());
    QLabel* lastLabel = nullptr;
    QWidget* previousTabStop = nullptr;
    for (const dialog::ControlTemplate& control : dialogTemplate.controls) {
        const QString text = QString::fromUtf16(control.text);
        QWidget* widget = nullptr;
        QString accessibleName = text;
        switch (control.kind) {
        case dialog::ControlKind::Button:
            widget = makeButton(control, text, &dialog);
            break;
        case dialog::ControlKind::Static:
            widget = makeStatic(control, text, &dialog);
            if (control.id != dialog::kIdStatic && lastLabel != nullptr) {
                // A display the program writes into is labelled by the label before it, and
                // named by it until the program gives it a name for what it shows.
                accessibleName = lastLabel->text();
                lastLabel->setBuddy(widget);
            } else if (!text.isEmpty()) {
                lastLabel = static_cast<QLabel*>(widget);
                // Assistive technology hears a fixed text's words, not its decoration.
                accessibleName = QString::fromStdU16String(
                    spoken::withoutDecoration(text.toStdU16String()));
            }
            break;
        case dialog::ControlKind::Edit:
            widget = makeEdit(control, &dialog);
            if (lastLabel != nullptr) {
                accessibleName = lastLabel->text();
                lastLabel->setBuddy(widget);
            }
            break;
        }
        widget->setObjectName(QString::fromLatin1(control.name));
        widget->setAccessibleName(accessibleName);
        widget->setGeometry(dialogUnitsToPixels(control.rect, units));
        if (control.style & WS_TABSTOP) {
            widget->setFocusPolicy(Qt::StrongFocus);
            if (previousTabStop != nullptr) {
                QWidget::setTabOrder(previousTabStop, widget);
            }
            previousTabStop = widget;
        } else {
            widget->setFocusPolicy(Qt::NoFocus);
        }
        built.push_back({control.id, widget});
    }
    return built;
}
