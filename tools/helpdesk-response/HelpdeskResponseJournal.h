#pragma once
// The same audit record sent to the system journal, for sites that gather audit trails
// centrally: one entry per response with structured fields (never the response or any key
// material). Any program can send an entry with the same fields, so an entry is this tool's
// record only by what the journal adds itself: _UID and _PID from the socket's credentials
// and the time it received the entry, which no sender can forge, and _EXE, the sending
// program, which the journal reads from the process while it still runs (missing when it
// had ended). _COMM is the process's own name and proves nothing. The query is documented
// in helpdesk-response(1): MESSAGE_ID and _UID, with HELPDESK_OPERATOR_UID equal to _UID
// and _EXE, where present, the installed program. The record shows use of this tool; it
// enforces nothing (the token's PIN holder can encipher without it).

#include "HelpdeskResponseAudit.h"

#include <string>
#include <vector>

namespace helpdesk {

// The entry's fields as "NAME=value":
//   MESSAGE                  the log line without its line end
//   MESSAGE_ID               the same for every response entry (journalctl MESSAGE_ID=...)
//   PRIORITY=5 (notice), SYSLOG_IDENTIFIER=helpdesk-response
//   HELPDESK_TIME            2025-01-31T09:15:00Z
//   HELPDESK_OPERATOR        the operator's user name
//   HELPDESK_OPERATOR_UID    ...and user id
//   HELPDESK_CHALLENGE       16 upper-case hexadecimal digits
//   HELPDESK_TOKEN, HELPDESK_OBJECT   where the key is (a token), or
//   HELPDESK_KEY_FILE, HELPDESK_KEY   (a key file, or "stdin")
//   HELPDESK_KCV             the key's check value
std::vector<std::string> journalFields(const AuditRecord& record);

// Whether the journal's socket is there to take entries; else false and a message.
bool journalReachable(std::string* error);

// Sends the entry; false and a message when the journal did not take it.
bool sendToJournal(const AuditRecord& record, std::string* error);

}  // namespace helpdesk
