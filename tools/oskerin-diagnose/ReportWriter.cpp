#include "ReportWriter.h"

#include <cstdio>
#include <string>

#include "CodeFormat.h"
#include "MessageTable.h"
#include "TextConversion.h"

namespace {

// The holder's text of a failed step's message, as the tool formats it (UTF-16).
std::u16string holderText(const StepRecord& step) {
    // A number with no text yields an empty string; the text writer then omits the text and the
    // JSON writer writes "".
    const char16_t* text = findMessageText(step.message);
    if (text == nullptr) return {};
    if (!step.hasErrorValue) return text;
    // Two codes are filled in, in this order: the place code derived from the message number, then
    // the step's error value.
    return formatCodes(text, {message::placeCodeOf(step.message), step.errorValue});
}

// Encodes one code point as 1 to 4 bytes. For example U+00E9: 0xE9 >> 6 = 3 gives the lead 0xC3,
// and 0xE9 & 0x3F = 0x29 gives the trail 0xA9.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string utf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate followed by a low one is joined into one code point. For example D83D
        // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate falls through
        // and is encoded by itself as three bytes.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        appendUtf8(out, c);
    }
    return out;
}

// Length of the well-formed UTF-8 sequence at `text[i]`, 0 when there is none.
std::size_t utf8Sequence(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // Leads 0x80 to 0xC1 and 0xF5 and above start no sequence; C0 and C1 could only begin overlong
    // forms of ASCII.
    std::size_t length = lead < 0x80                   ? 1
                         : lead >= 0xC2 && lead < 0xE0 ? 2
                         : lead >= 0xE0 && lead < 0xF0 ? 3
                         : lead >= 0xF0 && lead < 0xF5 ? 4
                                                       : 0;
    // A sequence cut off by the end of the string counts as malformed, so the check below never
    // reads past text.size().
    if (length == 0 || i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    return length;
}

void writeJsonString(std::ostream& out, const std::string& text) {
    out << '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8Sequence(text, i);
        char escaped[8];
        // Quote and backslash are tested before the UTF-8 branch because both are one-byte
        // sequences that would otherwise be copied unescaped.
        if (c == '"' || c == '\\') {
            out << '\\' << static_cast<char>(c);
        } else if (c == '\n') {
            out << "\\n";
        } else if (c < 0x20 || c == 0x7F || length == 0) {
            // A control character, or a byte that is not UTF-8 (a name in another encoding):
            // shown as the code point of the same number.
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out << escaped;
        } else {
            // The whole sequence is copied and i moves past it; continue skips the single-byte ++i
            // below.
            out.write(text.data() + i, static_cast<std::streamsize>(length));
            i += length;
            continue;
        }
        ++i;
    }
    out << '"';
}

// Control characters, which could move a terminal's cursor or change its colours, as \xNN.
std::string printable(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace

// Each line starts with the name padded (or cut) to 20 columns and the outcome padded to 8, so the
// details line up for names under 20 characters.
void writeTextReport(std::ostream& out, const DiagnosisReport& report) {
    for (const StepRecord& step : report.steps()) {
        std::string line = step.name;
        line.resize(20, ' ');
        std::string result = outcomeName(step.outcome);
        result.resize(8, ' ');
        line += result + printable(step.detail);
        if (step.outcome == StepOutcome::Failed && step.message != 0) {
            line += " | the holder sees message " + std::to_string(step.message);
            std::string text;
            // If the text cannot be converted to the locale's encoding, or is empty, the line
            // keeps only the message number.
            if (platform::wideToNarrow(holderText(step).c_str(), text) && !text.empty()) {
                // Newlines inside a message become spaces, so each step stays on a single output
                // line.
                for (char& c : text) {
                    if (c == '\n') c = ' ';
                }
                line += ": " + printable(text);
            }
        }
        if (!step.action.empty()) line += " | to do: " + printable(step.action);
        out << line << '\n';
    }
}

void writeJsonReport(std::ostream& out, const DiagnosisReport& report) {
    // The status is the value exitStatus gives: 0 when every step passed, 1 otherwise.
    out << "{\"status\":" << report.exitStatus() << ",\"steps\":[";
    // Tracks whether a comma must precede the next step object.
    bool first = true;
    for (const StepRecord& step : report.steps()) {
        out << (first ? "" : ",") << "{\"step\":";
        first = false;
        writeJsonString(out, step.name);
        out << ",\"result\":";
        writeJsonString(out, outcomeName(step.outcome));
        out << ",\"detail\":";
        writeJsonString(out, step.detail);
        if (step.outcome == StepOutcome::Failed && step.message != 0) {
            out << ",\"message\":{\"number\":" << step.message;
            // Place and error appear only for steps recorded with failWithCode, the same two codes
            // holderText puts into the text.
            if (step.hasErrorValue) {
                out << ",\"place\":" << message::placeCodeOf(step.message)
                    << ",\"error\":" << step.errorValue;
            }
            out << ",\"text\":";
            writeJsonString(out, utf8(holderText(step)));
            out << '}';
        }
        if (!step.action.empty()) {
            out << ",\"action\":";
            writeJsonString(out, step.action);
        }
        out << '}';
    }
    out << "]}\n";
}
