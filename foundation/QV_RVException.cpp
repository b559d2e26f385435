/*
 * An exception carrying an operation name and a result code. The name is held in a malloc'd copy
 * that every copy of the exception duplicates and the destructor frees, so copies never share the
 * text.
 */
#include "QV_RVException.h"

#include <cstdlib>
#include <cstring>

namespace {
char* copyText(const char* text) noexcept {
    if (text == nullptr) return nullptr;
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}
}  // namespace

QV_RVException::QV_RVException(const char* operation, ResultCode returnValue) noexcept
    : operation_(copyText(operation)), returnValue_(returnValue) {}

QV_RVException::QV_RVException(const QV_RVException& other) noexcept
    : std::exception(other), operation_(copyText(other.operation_)),
      returnValue_(other.returnValue_) {}

QV_RVException& QV_RVException::operator=(const QV_RVException& other) noexcept {
    if (this != &other) {
        // The new text is made before the old one is freed; a failed copy leaves operation_ null.
        char* copy = copyText(other.operation_);
        std::free(operation_);
        operation_ = copy;
        returnValue_ = other.returnValue_;
    }
    return *this;
}

QV_RVException::~QV_RVException() { std::free(operation_); }

const char* QV_RVException::what() const noexcept {
    // "" stands in for a name that could not be copied.
    return operation_ != nullptr ? operation_ : "";
}
