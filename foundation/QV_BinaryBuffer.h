#pragma once
// An owned, length-counted run of bytes for secrets on their way to the card (new PIN, its
// confirmation, the help desk's response). The bytes are zero-filled when allocated and
// overwritten with zeros before the memory is given back. Constructors never throw: a
// failed allocation is recorded and reported at the first access.

#include <cstdint>

#include "ResultCodes.h"

class QV_BinaryBuffer {
public:
    QV_BinaryBuffer() noexcept = default;
    // Allocates `count` zero bytes and copies `count` bytes from `bytes` when it is not null.
    QV_BinaryBuffer(const std::uint8_t* bytes, std::uint32_t count) noexcept;
    QV_BinaryBuffer(const QV_BinaryBuffer& other) noexcept;
    // Throws QV_RVException "QV_BinaryBuffer::checkError" when either buffer recorded an
    // error, "QV_BinaryBuffer::allocBinary" when the new block cannot be allocated.
    QV_BinaryBuffer& operator=(const QV_BinaryBuffer& other);
    virtual ~QV_BinaryBuffer();

    // Throws QV_RVException "QV_BinaryBuffer::checkError" with the recorded error.
    void checkError() const;
    // The bytes (null when the buffer holds none); throws as checkError.
    const std::uint8_t* getBinary() const;
    std::uint32_t getLength() const;
    // -1, 0 or 1: the longer buffer is the greater, then the bytes as unsigned values.
    int compare(const QV_BinaryBuffer& other) const;

private:
    void allocBinary(std::uint32_t count);
    void releaseBytes() noexcept;

    std::uint8_t* data_ = nullptr;
    std::uint32_t length_ = 0;
    ResultCode error_ = scard::S_SUCCESS;
};
