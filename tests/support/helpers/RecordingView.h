#pragma once
// A scripted DialogView and MessageSink for the workflow's tests: it records every view
// operation and message box as one line of text, in order, answers Retry/Cancel boxes from a
// script and gives the field texts the test set.
//
// Lines: "warning 34 @dlg", "error 38 @dlg", "code 46 0x80100001 @none",
// "retry? 31 @none -> retry", "success @dlg", "refresh 0123 4567 89AB CDEF",
// "focus response", "ok", "cancel". A box's owner is "@none" until the test says the dialog
// is shown (ownedByDialog), as a front end's boxes have no owner before its dialog exists.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DialogView.h"
#include "MessageSink.h"

class RecordingView : public DialogView, public MessageSink {
public:
    std::vector<std::string> log;
    // The boxes are owned by the dialog ("@dlg"), not by no window ("@none").
    bool ownedByDialog = false;
    // The challenge of the last refreshChallenge; empty before the first.
    std::string challenge;
    // Answers of the Retry/Cancel boxes, in order; once they are used up, Cancel.
    std::deque<bool> retryAnswers;
    // Runs when a Retry/Cancel box is shown, before it is answered (e.g. to insert a card).
    std::function<void(std::uint32_t number)> onRetryBox;
    // Runs when an OK box (showMessage, showCodeMessage) is shown, before it is closed.
    std::function<void(std::uint32_t number)> onMessageBox;
    std::string fields[3];
    // Field reads that fail their allocation (the buffer records E_NO_MEMORY).
    bool failFieldReads = false;
    // The box with this message number (10 for the success box) is logged and then throws,
    // as when its text or the window layer fails; 0: none does.
    std::uint32_t failingBox = 0;

    void refreshChallenge(const char* challengeText) override {
        challenge = challengeText;
        log.push_back(std::string("refresh ") + challengeText);
        for (std::string& f : fields) f.clear();
    }
    void focusField(InputField field) override {
        static const char* const names[] = {"response", "newPin", "confirmation"};
        log.push_back(std::string("focus ") + names[static_cast<int>(field)]);
    }
    QV_BinaryBuffer readField(InputField field) override {
        const std::string& text = fields[static_cast<int>(field)];
        if (failFieldReads) return failedBuffer();
        return QV_BinaryBuffer(reinterpret_cast<const std::uint8_t*>(text.data()),
                               static_cast<std::uint32_t>(text.size()));
    }
    void endWithOk() override { log.push_back("ok"); }
    void endWithCancel() override { log.push_back("cancel"); }

    void showMessage(message::Number number, BoxIcon icon) override {
        const char* kind = icon == BoxIcon::Warning ? "warning"
                           : icon == BoxIcon::Error ? "error"
                                                    : "information";
        log.push_back(std::string(kind) + " " + std::to_string(number) + " " + ownerTag());
        if (onMessageBox) onMessageBox(number);
        failIf(number);
    }
    void showCodeMessage(message::Number failure, std::uint32_t errorValue) override {
        char value[16];
        std::snprintf(value, sizeof value, "0x%08x", static_cast<unsigned>(errorValue));
        log.push_back("code " + std::to_string(failure) + " " + value + " " + ownerTag());
        if (onMessageBox) onMessageBox(failure);
        failIf(failure);
    }
    bool askRetryMessage(message::Number number) override {
        if (onRetryBox) onRetryBox(number);
        std::string line = "retry? " + std::to_string(number) + " " + ownerTag() + " -> ";
        bool retry = false;
        if (!retryAnswers.empty()) {
            retry = retryAnswers.front();
            retryAnswers.pop_front();
        }
        log.push_back(line + (retry ? "retry" : "cancel"));
        return retry;
    }
    void showSuccessMessage() override {
        log.push_back("success " + ownerTag());
        failIf(10);
    }

private:
    void failIf(std::uint32_t number) const {
        if (failingBox != 0 && number == failingBox) throw std::runtime_error("box not shown");
    }
    std::string ownerTag() const { return ownedByDialog ? "@dlg" : "@none"; }
    static QV_BinaryBuffer failedBuffer();
};
