#pragma once
// The same audit record sent to the system journal, for sites that gather audit trails
// centrally: one entry per response with structured fields (never the response or any key
// material). The journal adds what the sender cannot forge (_UID, _PID, _COMM, the time it
// received the entry).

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
