// bare-dialog: the floor the bench compares Oskerin with. The least a program must do to
// show the same window for the same card:
//  - a Qt 6 dialog with the same controls, the same Japanese texts and the same fonts,
//    placed the same way (the dialog template's rectangles in dialog units);
//  - before it is shown, a minimal PC/SC client's work: establish a context, list the
//    readers, connect, begin a transaction and GET CHALLENGE; the challenge is shown;
//  - while it waits, one READ RECORD at once and then one a second in the transaction;
//  - on the unblock button, the unblock command with the typed response and PIN, then a
//    QMessageBox with the same caption, icon and text as the one the program shows for a
//    wrong response.
// No check, no card module, no database, no single-instance lock: whatever Oskerin takes
// beyond this is its own.
//
//   bare-dialog READER

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <strings.h>
#include <winscard.h>

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include "DialogTemplate.h"
#include "Messages.h"

namespace {

using namespace dialog::style;

constexpr std::uint32_t kCaptionText = 1;
constexpr std::uint32_t kWrongResponseText = 38;

[[noreturn]] void fail(const char* what, LONG rv) {
    std::fprintf(stderr, "bare-dialog: %s: 0x%08lx\n", what, static_cast<unsigned long>(rv));
    std::exit(2);
}

// The table's texts straight from their UTF-16, as the program shows them.
QString tableText(std::uint32_t number) {
    return QString::fromStdU16String(messageText(number));
}

// The card: one connection held in a transaction, and the keep-alive poll.
class Card {
public:
    explicit Card(const char* wantedReader) {
        LONG rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_);
        if (rv != SCARD_S_SUCCESS) fail("SCardEstablishContext", rv);
        DWORD length = 0;
        rv = SCardListReaders(context_, nullptr, nullptr, &length);
        if (rv != SCARD_S_SUCCESS) fail("SCardListReaders", rv);
        std::vector<char> readers(length);
        rv = SCardListReaders(context_, nullptr, readers.data(), &length);
        if (rv != SCARD_S_SUCCESS) fail("SCardListReaders", rv);
        bool listed = false;
        for (const char* r = readers.data(); *r != '\0'; r += std::strlen(r) + 1) {
            listed = listed || std::strcmp(r, wantedReader) == 0;
        }
        if (!listed) fail("reader not listed", 0);
        DWORD protocol = 0;
        rv = SCardConnect(context_, wantedReader, SCARD_SHARE_SHARED,
                          SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_, &protocol);
        if (rv != SCARD_S_SUCCESS) fail("SCardConnect", rv);
        pci_ = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
        rv = SCardBeginTransaction(card_);
        if (rv != SCARD_S_SUCCESS) fail("SCardBeginTransaction", rv);
    }

    QString challenge() {
        const std::uint8_t command[] = {0x00, 0x84, 0x00, 0x00, 0x08};
        std::uint8_t answer[10];
        if (transmit(command, sizeof command, answer, sizeof answer) != 10 ||
            answer[8] != 0x90 || answer[9] != 0x00) {
            fail("GET CHALLENGE", 0);
        }
        char text[20];
        std::snprintf(text, sizeof text, "%02X%02X %02X%02X %02X%02X %02X%02X", answer[0],
                      answer[1], answer[2], answer[3], answer[4], answer[5], answer[6],
                      answer[7]);
        return QString::fromLatin1(text);
    }

    void startPolling() {
        poller_ = std::thread([this] {
            // As the program's keep-alive: the first poll at once, then one a second, so
            // that a key pressed at a given time meets both at the same phase.
            const std::uint8_t readRecord[] = {0x00, 0xB2, 0x01, 0x64, 0x00};
            std::unique_lock<std::mutex> guard(mutex_);
            do {
                std::uint8_t answer[258];
                transmit(readRecord, sizeof readRecord, answer, sizeof answer);
            } while (!stopCv_.wait_for(guard, std::chrono::milliseconds(1000),
                                       [this] { return stop_.load(); }));
        });
    }

    void stopPolling() {
        if (!poller_.joinable()) return;
        {
            const std::lock_guard<std::mutex> guard(mutex_);
            stop_ = true;
        }
        stopCv_.notify_all();
        poller_.join();
    }

    // The unblock command; answers its status word.
    unsigned unblock(const std::vector<std::uint8_t>& response, const QByteArray& pin) {
        std::vector<std::uint8_t> command = {0x00, 0x2C, 0x00, 0x81,
                                             static_cast<std::uint8_t>(response.size() +
                                                                       static_cast<std::size_t>(pin.size()))};
        command.insert(command.end(), response.begin(), response.end());
        command.insert(command.end(), pin.begin(), pin.end());
        std::uint8_t answer[2] = {0, 0};
        const DWORD length = transmit(command.data(), command.size(), answer, sizeof answer);
        explicit_bzero(command.data(), command.size());
        return length == 2 ? static_cast<unsigned>(answer[0] << 8 | answer[1]) : 0;
    }

    ~Card() {
        stopPolling();
        SCardEndTransaction(card_, SCARD_LEAVE_CARD);
        SCardDisconnect(card_, SCARD_LEAVE_CARD);
        SCardReleaseContext(context_);
    }

private:
    DWORD transmit(const std::uint8_t* command, std::size_t length, std::uint8_t* answer,
                   DWORD room) {
        const LONG rv = SCardTransmit(card_, pci_, command, static_cast<DWORD>(length), nullptr,
                                      answer, &room);
        if (rv != SCARD_S_SUCCESS) fail("SCardTransmit", rv);
        return room;
    }

    SCARDCONTEXT context_ = 0;
    SCARDHANDLE card_ = 0;
    const SCARD_IO_REQUEST* pci_ = SCARD_PCI_T1;
    std::thread poller_;
    std::mutex mutex_;
    std::condition_variable stopCv_;
    std::atomic<bool> stop_{false};
};

// The same faces, in the same order, as the program's dialog font.
QFont dialogFont(const dialog::DialogTemplate& dialogTemplate) {
    QFont font;
    font.setFamilies({QString::fromUtf16(dialogTemplate.fontFace), QStringLiteral("IPAPGothic"),
                      QStringLiteral("Noto Sans CJK JP"), QStringLiteral("VL PGothic"),
                      QStringLiteral("TakaoPGothic"), QStringLiteral("IPAGothic")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(dialogTemplate.fontPointSize);
    return font;
}

// The challenge face: medium weight, the largest em whose cell fits 24 pixels.
QFont challengeFont(const QFont& base) {
    QFont font(base);
    font.setWeight(QFont::Medium);
    for (int pixels = 24; pixels > 1; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).height() <= 24) break;
    }
    return font;
}

QRect toPixels(const dialog::DialogUnitRect& r, int averageWidth, int height) {
    return QRect(r.x * averageWidth / 4, r.y * height / 8, r.width * averageWidth / 4,
                 r.height * height / 8);
}

// Spaces dropped, 16 hexadecimal digits expected.
std::vector<std::uint8_t> responseBytes(const QString& text) {
    QByteArray digits = text.toLatin1();
    digits.replace(' ', QByteArray());
    QByteArray bytes = QByteArray::fromHex(digits);
    std::vector<std::uint8_t> response(bytes.begin(), bytes.end());
    explicit_bzero(digits.data(), static_cast<std::size_t>(digits.size()));
    explicit_bzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return response;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare-dialog READER\n");
        return 2;
    }
    std::setlocale(LC_ALL, "");
    QApplication app(argc, argv);

    const dialog::DialogTemplate& dialogTemplate = dialog::mainDialogTemplate();
    QDialog window;
    const QFont font = dialogFont(dialogTemplate);
    window.setFont(font);
    const QFontMetrics metrics(font);
    const int averageWidth =
        (metrics.horizontalAdvance(QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")) + 26) / 52;
    window.setFixedSize(dialogTemplate.width * averageWidth / 4,
                        dialogTemplate.height * metrics.height() / 8);

    QLabel* challengeDisplay = nullptr;
    QLineEdit* responseField = nullptr;
    QLineEdit* pinField = nullptr;
    QPushButton* unblockButton = nullptr;
    for (const dialog::ControlTemplate& control : dialogTemplate.controls) {
        const QString text = QString::fromUtf16(control.text);
        QWidget* widget = nullptr;
        switch (control.kind) {
        case dialog::ControlKind::Button:
            if ((control.style & BS_TYPEMASK) == BS_GROUPBOX) {
                widget = new QGroupBox(text, &window);
            } else {
                auto* button = new QPushButton(text, &window);
                button->setDefault((control.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
                if (control.id == dialog::kIdUnblock) unblockButton = button;
                widget = button;
            }
            break;
        case dialog::ControlKind::Static: {
            auto* label = new QLabel(text, &window);
            const std::uint32_t align = control.style & SS_TYPEMASK;
            label->setAlignment((align == SS_CENTER  ? Qt::AlignHCenter
                                 : align == SS_RIGHT ? Qt::AlignRight
                                                     : Qt::AlignLeft) |
                                Qt::AlignVCenter);
            if (control.style & SS_SUNKEN) label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            if (control.id == dialog::kIdChallenge) challengeDisplay = label;
            widget = label;
            break;
        }
        case dialog::ControlKind::Edit: {
            auto* edit = new QLineEdit(&window);
            if (control.style & ES_PASSWORD) edit->setEchoMode(QLineEdit::Password);
            if (control.id == dialog::kIdResponse) responseField = edit;
            if (control.id == dialog::kIdNewPin) pinField = edit;
            widget = edit;
            break;
        }
        }
        widget->setGeometry(toPixels(control.rect, averageWidth, metrics.height()));
        // Template order is the tab order, as in the program.
        widget->setFocusPolicy((control.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::NoFocus);
    }

    Card card(argv[1]);
    const QString caption = tableText(kCaptionText);
    window.setWindowTitle(caption);
    challengeDisplay->setFont(challengeFont(font));
    challengeDisplay->setText(card.challenge());
    card.startPolling();

    QObject::connect(unblockButton, &QPushButton::clicked, &window, [&] {
        std::vector<std::uint8_t> response = responseBytes(responseField->text());
        QByteArray pin = pinField->text().toLatin1();
        if (response.size() != 8 || pin.isEmpty()) {
            std::fprintf(stderr, "bare-dialog: the typed response or PIN did not arrive\n");
            std::exit(3);
        }
        card.stopPolling();
        const unsigned sw = card.unblock(response, pin);
        explicit_bzero(pin.data(), static_cast<std::size_t>(pin.size()));
        explicit_bzero(response.data(), response.size());
        if ((sw & 0xFFF0) != 0x63C0) {
            std::fprintf(stderr, "bare-dialog: the unblock command got %04X\n", sw);
            std::exit(3);
        }
        QMessageBox box(QMessageBox::Critical, caption, tableText(kWrongResponseText),
                        QMessageBox::Ok, &window);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    });
    unblockButton->setFocus(Qt::OtherFocusReason);
    return window.exec() == QDialog::Accepted ? 0 : 1;
}
