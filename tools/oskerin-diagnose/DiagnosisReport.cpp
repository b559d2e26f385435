/*
 * Keeps step records in the order they are added and answers two questions from them: whether a
 * named step passed, and which exit status the run gets. fail and failWithCode build on add, each
 * filling in more fields of the same record.
 */
#include "DiagnosisReport.h"

#include <algorithm>
#include <utility>

// The returned reference points into the vector and stays valid only until the next add or append,
// since push_back may reallocate.
StepRecord& DiagnosisReport::add(std::string name, StepOutcome outcome, std::string detail) {
    StepRecord record;
    record.name = std::move(name);
    record.outcome = outcome;
    record.detail = std::move(detail);
    steps_.push_back(std::move(record));
    return steps_.back();
}

StepRecord& DiagnosisReport::fail(std::string name, std::string detail, message::Number shown,
                                  std::string action) {
    StepRecord& record = add(std::move(name), StepOutcome::Failed, std::move(detail));
    record.message = shown;
    record.action = std::move(action);
    return record;
}

StepRecord& DiagnosisReport::failWithCode(std::string name, std::string detail,
                                          message::Number shown, ResultCode errorValue,
                                          std::string action) {
    StepRecord& record = fail(std::move(name), std::move(detail), shown, std::move(action));
    record.hasErrorValue = true;
    record.errorValue = errorValue;
    return record;
}

// A name recorded more than once counts as passed if any one of its records passed.
bool DiagnosisReport::passed(const std::string& name) const {
    return std::any_of(steps_.begin(), steps_.end(), [&](const StepRecord& step) {
        return step.name == name && step.outcome == StepOutcome::Passed;
    });
}

// Skipped and Stopped count against the run like Failed; an empty report gives 0, since all_of
// holds over no elements.
int DiagnosisReport::exitStatus() const {
    const bool allPassed = std::all_of(steps_.begin(), steps_.end(), [](const StepRecord& step) {
        return step.outcome == StepOutcome::Passed;
    });
    return allPassed ? 0 : 1;
}

const char* outcomeName(StepOutcome outcome) noexcept {
    switch (outcome) {
        case StepOutcome::Passed:
            return "ok";
        case StepOutcome::Failed:
            return "failed";
        case StepOutcome::Skipped:
            return "skipped";
        case StepOutcome::Stopped:
            return "stopped";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}
