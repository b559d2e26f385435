#pragma once
// The two forms of a DiagnosisReport: one line per step for a person, or one JSON object for
// fleet scripts.

#include <ostream>

#include "DiagnosisReport.h"

// "<step> <result> <detail>", and for a failed step the message the holder sees (its number
// and text, in the locale's encoding where it can be shown) and what to do. Control
// characters from outside (reader and card type names) are shown as \xNN.
void writeTextReport(std::ostream& out, const DiagnosisReport& report);

// {"status":N,"steps":[{"step","result","detail","message":{"number","text"},"action"}]},
// UTF-8; "message" only for a failed step, "action" where there is one.
void writeJsonReport(std::ostream& out, const DiagnosisReport& report);
