#pragma once
// The one error object that the card and card-module layers throw: the failed operation's
// name ("Class::method") and the result code that made it fail.

#include <exception>

#include "ResultCodes.h"

class QV_RVException : public std::exception {
public:
    // Keeps its own copy of `operation`. Never throws: if the copy cannot be made, the
    // object still carries `returnValue` and what() gives "".
    QV_RVException(const char* operation, ResultCode returnValue) noexcept;
    QV_RVException(const QV_RVException& other) noexcept;
    QV_RVException& operator=(const QV_RVException& other) noexcept;
    ~QV_RVException() override;

    const char* what() const noexcept override;
    ResultCode getReturnValue() const noexcept { return returnValue_; }

private:
    char* operation_ = nullptr;  // owned, NUL-terminated; null when the copy failed
    ResultCode returnValue_;
};
