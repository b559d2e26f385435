/*
 * Builds a native system-journal entry from an AuditRecord and hands it to journald. journalFields
 * reuses the helpers behind the audit log line (auditLine, auditTime, toHex) and adds one field
 * per key place. sendToJournal wraps each field in an iovec for sd_journal_sendv. journalReachable
 * lets a caller check the socket before anything is sent.
 */
#include "HelpdeskResponseJournal.h"

#include <sys/stat.h>
#include <sys/uio.h>

#include <systemd/sd-journal.h>

#include <cctype>
#include <cstring>

namespace helpdesk {
namespace {

// Where journald takes native entries (sd_journal_send writes there).
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";
// This kind of entry's own identifier, a random 128-bit number made once.
constexpr char kResponseGivenId[] = "74015929060743c29a2a0907b02663a4";

// "key-file" -> "HELPDESK_KEY_FILE"
std::string fieldName(const std::string& place) {
    // Letters are upper-cased and every other byte that is not a letter or digit becomes '_'; the
    // unsigned char casts keep bytes above 0x7F out of the negative range, which the <cctype>
    // functions do not accept.
    std::string name = "HELPDESK_";
    for (const char c : place) {
        name.push_back(std::isalnum(static_cast<unsigned char>(c)) != 0
                           ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                           : '_');
    }
    return name;
}

}  // namespace

std::vector<std::string> journalFields(const AuditRecord& record) {
    // auditLine always ends with "\n", so pop_back leaves exactly the line for MESSAGE.
    std::string message = auditLine(record);
    message.pop_back();  // the line end
    std::vector<std::string> fields = {
        "MESSAGE=" + message,
        std::string("MESSAGE_ID=") + kResponseGivenId,
        "PRIORITY=5",
        "SYSLOG_IDENTIFIER=helpdesk-response",
        "HELPDESK_TIME=" + auditTime(record.when),
        "HELPDESK_OPERATOR=" + record.account,
        "HELPDESK_OPERATOR_UID=" + std::to_string(record.uid),
        "HELPDESK_CHALLENGE=" + toHex(record.challenge.data(), record.challenge.size()),
    };
    // record.key must point at a live description. Each place pair becomes one field, in the
    // description's order, with the value unescaped; MESSAGE carries the same values through
    // logSafe instead.
    for (const auto& [place, value] : record.key->place) fields.push_back(fieldName(place) + "=" + value);
    fields.push_back("HELPDESK_KCV=" + record.key->checkValue);
    return fields;
}

bool journalReachable(std::string* error) {
    struct stat status {};
    if (::stat(kJournalSocket, &status) == 0 && S_ISSOCK(status.st_mode)) return true;
    setError(error, std::string("no system journal takes entries here (") + kJournalSocket +
                        " is missing); leave out --audit-journal or start systemd-journald");
    return false;
}

bool sendToJournal(const AuditRecord& record, std::string* error) {
    const std::vector<std::string> fields = journalFields(record);
    std::vector<iovec> parts;
    parts.reserve(fields.size());
    for (const auto& field : fields) {
        // The iovecs point into the strings held by fields, which outlive the sd_journal_sendv
        // call; the const_cast is needed only because iov_base is a non-const void*.
        parts.push_back({const_cast<char*>(field.data()), field.size()});
    }
    const int result = sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
    // sd_journal_sendv gives 0 or a negative errno value, hence strerror(-result).
    if (result == 0) return true;
    setError(error, std::string("the system journal did not take the audit record: ") +
                        std::strerror(-result));
    return false;
}

}  // namespace helpdesk
