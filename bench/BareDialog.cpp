// bare-dialog: the floor for the start-up benchmark. A Qt 6 dialog with one label and one
// button, nothing else: what any Qt dialog costs to start and show.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("bare dialog"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(QStringLiteral("0123 4567 89AB CDEF"), &dialog);
    label->setAccessibleDescription(label->text());
    layout->addWidget(label);
    layout->addWidget(new QPushButton(QStringLiteral("OK"), &dialog));
    return dialog.exec() == QDialog::Accepted ? 0 : 1;
}
