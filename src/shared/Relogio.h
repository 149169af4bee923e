// The service's clock for the operations whose answers depend on the day ("today" is bound into
// their queries from here, never taken from the database server's clock). The test module pins
// the day so that tests of those answers do not depend on when they run.
#pragma once

#include <optional>

#include "platform/format/FormatSettings.h"

namespace apit8::relogio {

// Today's date (no time part): the host's local date, or the pinned day.
format::TDateTime hoje();

// Pins the day that hoje() gives for the whole process (nullopt: the host's date again). Only the
// test module's classes call it.
void fixarHoje(std::optional<format::TDateTime> dia);

// The current date and time: the host's, or the pinned moment (which then also gives hoje()).
// A pinned day without a pinned moment keeps the host's time of day.
format::TDateTime agora();

// Pins the moment that agora() gives (nullopt: the host's clock again). Only the test module's
// classes call it.
void fixarAgora(std::optional<format::TDateTime> momento);

}  // namespace apit8::relogio
