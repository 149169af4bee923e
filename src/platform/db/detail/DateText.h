// Date texts that callers bind: read by the service, never left to the database's guess.
#pragma once

#include <string>

#include "platform/format/FormatSettings.h"

namespace apit8::db::detail {

enum class DateText { Date, Time };

// Date: ISO "yyyy-mm-dd", points with the day first ("dd.mm.yyyy"), or the format settings' own
// order (dd/mm/yyyy in the Brazilian record), each optionally followed by " hh:nn[:ss]".
// Time: "hh:nn[:ss]". EDatabaseError when the text is none of these or not a real date.
format::TDateTime parseDateText(const std::string& text, DateText kind);

}  // namespace apit8::db::detail
