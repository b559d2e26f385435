/*
 * Owns a block of secret bytes from allocateSecretBlock and gives it back through
 * releaseSecretBlock, which wipes it before freeing. Constructors catch a failed allocation and
 * record it in error_. checkError, which every accessor and compare call first, turns that record
 * into a QV_RVException.
 */
#include "QV_BinaryBuffer.h"

#include <cstring>

#include "QV_RVException.h"
#include "SecureWipe.h"

QV_BinaryBuffer::QV_BinaryBuffer(const std::uint8_t* bytes, std::uint32_t count) noexcept {
    try {
        allocBinary(count);
    } catch (...) {
        // allocBinary has already set length_ to count, so a failed buffer keeps its intended
        // length but holds no bytes.
        error_ = scard::E_NO_MEMORY;
        return;
    }
    if (bytes != nullptr && data_ != nullptr) std::memcpy(data_, bytes, count);
}

// A failed source has no bytes, so the delegation allocates nothing; its error and length are then
// taken over.
QV_BinaryBuffer::QV_BinaryBuffer(const QV_BinaryBuffer& other) noexcept
    : QV_BinaryBuffer(other.data_, other.data_ != nullptr ? other.length_ : 0) {
    if (other.error_ != scard::S_SUCCESS) {
        // A failed buffer stays failed in its copy.
        length_ = other.length_;
        error_ = other.error_;
    }
}

QV_BinaryBuffer& QV_BinaryBuffer::operator=(const QV_BinaryBuffer& other) {
    // A source whose allocation failed holds no bytes; copying it would quietly give zeros
    // where the caller expects its content, so its error is reported instead.
    other.checkError();
    // Equal content needs no new block; compare also throws when this buffer holds an error.
    if (compare(other) == 0) return *this;
    releaseBytes();
    error_ = scard::S_SUCCESS;
    allocBinary(other.length_);
    if (other.data_ != nullptr && data_ != nullptr) std::memcpy(data_, other.data_, length_);
    return *this;
}

QV_BinaryBuffer::~QV_BinaryBuffer() { releaseBytes(); }

void QV_BinaryBuffer::allocBinary(std::uint32_t count) {
    data_ = nullptr;
    length_ = count;
    if (count == 0) return;
    data_ = allocateSecretBlock(count);  // zero-filled
    if (data_ == nullptr) throw QV_RVException("QV_BinaryBuffer::allocBinary", scard::F_INTERNAL_ERROR);
}

void QV_BinaryBuffer::releaseBytes() noexcept {
    releaseSecretBlock(data_, length_);
    data_ = nullptr;
    length_ = 0;
}

void QV_BinaryBuffer::checkError() const {
    if (error_ != scard::S_SUCCESS) throw QV_RVException("QV_BinaryBuffer::checkError", error_);
}

const std::uint8_t* QV_BinaryBuffer::getBinary() const {
    checkError();
    return data_;
}

std::uint32_t QV_BinaryBuffer::getLength() const {
    checkError();
    return length_;
}

int QV_BinaryBuffer::compare(const QV_BinaryBuffer& other) const {
    checkError();
    // Length decides first: a 3-byte buffer is greater than any 2-byte one, whatever the bytes.
    if (length_ != other.length_) return length_ > other.length_ ? 1 : -1;
    // Two empty buffers of equal length compare equal.
    if (data_ == nullptr) return other.data_ == nullptr ? 0 : -1;
    if (other.data_ == nullptr) return 1;
    const int c = std::memcmp(data_, other.data_, length_);  // compares as unsigned char
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
