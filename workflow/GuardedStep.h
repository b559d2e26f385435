#pragma once
// A guarded step of the workflow: one call into a lower layer whose failure becomes a
// result code instead of an exception.

#include <utility>

#include "QV_RVException.h"
#include "ResultCodes.h"

// Runs `step`: 0 when it completes, the value carried by a QV_RVException, and
// F_INTERNAL_ERROR for any other exception.
template <class Step>
ResultCode guardedStep(Step&& step) noexcept {
    try {
        std::forward<Step>(step)();
        return scard::S_SUCCESS;
    } catch (const QV_RVException& e) {
        return e.getReturnValue();
    } catch (...) {
        return scard::F_INTERNAL_ERROR;
    }
}

// Runs a clean-up step whose failure changes nothing for the caller: swallowed on purpose.
template <class Step>
void quietStep(Step&& step) noexcept {
    try {
        std::forward<Step>(step)();
    } catch (...) {
    }
}
