#pragma once
// Walks the tool's start-up read-only with the tool's own layers and records each step in a
// DiagnosisReport: the PC/SC service, the readers and which one holds a card, the card's ATR
// and state, its card type in the smart card database, the card module file, its loading and
// its CardAcquireContext export, and finally CardAcquireContext on the card inside a short
// transaction of the walk's own (then CardDeleteContext). No challenge is ever asked for.
//
// When a running Oskerin holds its instance lock, or the card's state says another program
// uses the card, the walk stops before the first step that talks to the card: nothing it does
// may make the holder's tool wait or lose its transaction.

#include <chrono>
#include <cstdint>
#include <string>

#include "DiagnosisReport.h"
#include "RunningInstance.h"

class StartupWalk {
  public:
    // `cardStepsLimit`: how long the steps that talk to the card may take.
    StartupWalk(DiagnosisReport& report, std::chrono::seconds cardStepsLimit = kCardStepsLimit);
    void run();

    // Step names, in the order of the report.
    static constexpr const char* kService = "pcsc-service";
    static constexpr const char* kReaders = "readers";
    static constexpr const char* kCard = "card";
    static constexpr const char* kCardState = "card-state";
    static constexpr const char* kCardType = "card-type";
    static constexpr const char* kModuleFile = "card-module-file";
    static constexpr const char* kModuleLoad = "card-module-load";
    static constexpr const char* kCardFree = "card-free";
    static constexpr const char* kConnect = "card-connect";
    static constexpr const char* kCardName = "card-name";
    static constexpr const char* kTransaction = "transaction";
    static constexpr const char* kContext = "card-module-context";

    // By default, the longest the steps that talk to the card may take before the diagnosis
    // gives up on them (they take well under a second on a card that answers).
    static constexpr std::chrono::seconds kCardStepsLimit{20};

  private:
    bool checkService();
    bool findReaders();
    bool findCard();
    bool readCardState();
    void findCardType();
    void checkModuleFile();
    void loadModule();
    bool checkCardIsFree();
    void runCardSteps();
    // Connection, registered name, transaction and context, into `out`; run on a worker.
    static void talkToCard(const std::string& reader, const std::string& cardType,
                           bool moduleLoaded, DiagnosisReport& out);
    void skip(const char* name, const char* why);
    void stop(const char* name);

    DiagnosisReport& report_;
    std::chrono::seconds cardStepsLimit_;
    std::string readerList_;
    std::uint32_t readerCount_ = 0;
    std::string chosenReader_;
    std::uint8_t atr_[36] = {};
    std::uint32_t atrLen_ = 0;
    std::uint32_t eventState_ = 0;
    std::string cardType_;
    std::string modulePath_;
    RunningInstance instance_;
};
