// Feeds arbitrary bytes, cut into arbitrary pieces, to the single-instance activation request
// as a peer on the local socket could send them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ActivationRequest.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first bytes give the sizes of the pieces, the rest is what the peer sends.
    FuzzInput input(data, size);
    std::vector<std::size_t> pieces;
    for (int i = 0; i < 4; ++i) pieces.push_back(input.byte() % 80);
    const std::vector<std::uint8_t> raw = input.bytes(size);
    const std::string_view sent(reinterpret_cast<const char*>(raw.data()), raw.size());

    // What the whole of it must give: the request alone, or with a token of printable
    // characters without spaces, up to the first end of line within the limit, activates;
    // any other line, or too long a wait for one, is refused.
    const std::size_t newline = sent.find('\n');
    ActivationRequest::State expected = ActivationRequest::State::Incomplete;
    std::string_view expectedToken;
    if (newline != std::string_view::npos && newline < ActivationRequest::kMaxBytes + 1) {
        const std::string_view line = sent.substr(0, newline);
        constexpr std::string_view kWord = "activate";
        bool activates = line == kWord;
        if (!activates && line.size() > kWord.size() + 1 && line.substr(0, kWord.size()) == kWord &&
            line[kWord.size()] == ' ') {
            expectedToken = line.substr(kWord.size() + 1);
            activates = expectedToken.size() <= ActivationRequest::kMaxTokenBytes &&
                        std::all_of(expectedToken.begin(), expectedToken.end(),
                                    [](char c) { return c >= 0x21 && c <= 0x7E; });
        }
        expected = activates ? ActivationRequest::State::Activate
                             : ActivationRequest::State::Refused;
        if (!activates) expectedToken = {};
    } else if (sent.size() > ActivationRequest::kMaxBytes) {
        expected = ActivationRequest::State::Refused;
    }

    ActivationRequest request;
    std::size_t at = 0;
    for (std::size_t i = 0; at < sent.size(); ++i) {
        const std::size_t piece = std::min(pieces[i % pieces.size()], sent.size() - at);
        const ActivationRequest::State before = request.state();
        const ActivationRequest::State after = request.feed(sent.data() + at, piece);
        // A decision, once made, stands.
        if (before != ActivationRequest::State::Incomplete && after != before) std::abort();
        at += piece;
        if (piece == 0) {
            // An empty piece changes nothing; go on with the rest in one.
            request.feed(sent.data() + at, sent.size() - at);
            at = sent.size();
        }
    }
    if (request.state() != expected) std::abort();
    if (request.token() != expectedToken) std::abort();
    // A token sent is read back as it was.
    if (expected == ActivationRequest::State::Activate) {
        ActivationRequest again;
        const std::string line = ActivationRequest::line(request.token());
        if (again.feed(line.data(), line.size()) != ActivationRequest::State::Activate ||
            again.token() != request.token())
            std::abort();
    }
    return 0;
}
