#pragma once
// What the diagnosis found: one record per start-up step, in the order the tool takes them,
// and the program's exit status derived from them.

#include <cstdint>
#include <string>
#include <vector>

#include "MessageNumbers.h"
#include "ResultCodes.h"

enum class StepOutcome {
    Passed,   // the step works as the tool needs it
    Failed,   // the tool would stop here: `message` is what the holder sees
    Skipped,  // not tried: an earlier step it needs failed
    Stopped,  // not tried: another program holds the card and must not be disturbed
};

struct StepRecord {
    std::string name;  // short fixed identifier, e.g. "card-module-load"
    StepOutcome outcome = StepOutcome::Passed;
    std::string detail;  // what was found, in plain words
    // For a failed step: the message the holder's tool shows (0: none) and, for failure
    // messages 40 to 47, the error value shown with it.
    message::Number message = static_cast<message::Number>(0);
    bool hasErrorValue = false;
    ResultCode errorValue = 0;
    std::string action;  // what to do about it
};

class DiagnosisReport {
  public:
    StepRecord& add(std::string name, StepOutcome outcome, std::string detail);
    // A failed step with the holder's message and what to do.
    StepRecord& fail(std::string name, std::string detail, message::Number shown,
                     std::string action);
    StepRecord& failWithCode(std::string name, std::string detail, message::Number shown,
                             ResultCode errorValue, std::string action);

    void append(const StepRecord& record) { steps_.push_back(record); }
    // A worker was left behind on the card: the program ends without waiting for it.
    void markUnfinished() noexcept { unfinished_ = true; }
    bool unfinished() const noexcept { return unfinished_; }

    const std::vector<StepRecord>& steps() const noexcept { return steps_; }
    bool passed(const std::string& name) const;
    // 0 when every step passed, 1 when one failed or was not tried.
    int exitStatus() const;

  private:
    std::vector<StepRecord> steps_;
    bool unfinished_ = false;
};

const char* outcomeName(StepOutcome outcome) noexcept;
