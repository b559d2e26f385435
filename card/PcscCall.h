#pragma once
// The one path every PC/SC call of the card layer takes. pcscCall makes the call and narrows
// its result (pcsc-lite's LONG is 64 bits wide on 64-bit Linux) to the tool's 32-bit
// ResultCode; checkedCall also throws a failure as the calling operation's QV_RVException.
// Calls whose failures are handled case by case (reset recovery, results that are ignored)
// take pcscCall and decide on the code; every other call takes checkedCall.
//
// ScopedContext owns a context that one function opens only for itself and releases it on
// every way out.

#include "Pcsc.h"
#include "QV_RVException.h"

namespace pcsccall {

// Calls `function(args...)` and gives its result as a ResultCode. Never throws.
template <typename Function, typename... Args>
[[nodiscard]] ResultCode pcscCall(Function function, Args... args) noexcept {
    return toResultCode(function(args...));
}

// Throws QV_RVException(`operation`, `result`) unless `result` is success.
inline void throwOnFailure(const char* operation, ResultCode result) {
    if (result != scard::S_SUCCESS) throw QV_RVException(operation, result);
}

// Calls `function(args...)`; a failure is thrown as QV_RVException(`operation`, result).
// `operation` is the caller's own text, "Class::method".
template <typename Function, typename... Args>
void checkedCall(const char* operation, Function function, Args... args) {
    throwOnFailure(operation, pcscCall(function, args...));
}

// A user-scope context for the length of one function. The release's result is ignored:
// nothing could be done about it, and the context is gone either way.
class ScopedContext {
public:
    ScopedContext() = default;
    ScopedContext(const ScopedContext&) = delete;
    ScopedContext& operator=(const ScopedContext&) = delete;
    ~ScopedContext() {
        if (context_ != 0) (void)pcscCall(SCardReleaseContext, context_);
    }

    // SCardEstablishContext with SCARD_SCOPE_USER; its result. The context is held only
    // when it succeeded.
    [[nodiscard]] ResultCode establish() noexcept {
        SCARDCONTEXT context = 0;
        const ResultCode result =
            pcscCall(SCardEstablishContext, DWORD{SCARD_SCOPE_USER}, nullptr, nullptr, &context);
        if (result == scard::S_SUCCESS) context_ = context;
        return result;
    }
    SCARDCONTEXT get() const noexcept { return context_; }

private:
    SCARDCONTEXT context_ = 0;
};

}  // namespace pcsccall
