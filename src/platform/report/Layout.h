// The layout pass: runs a report over its bound datasets and gives its pages of positioned items,
// without drawing anything. A report that prints the page count is laid out twice (the first pass
// counts the pages).
#pragma once

#include "platform/format/FormatSettings.h"
#include "platform/report/Document.h"
#include "platform/report/Model.h"

namespace apit8::report {

struct PrepareOptions {
  // The moment [Date] and [Time] print; 0 takes the clock when the preparation starts.
  format::TDateTime now = 0;
};

// EReportError when the layout names something that does not exist; a dataset's own failure
// (a query that cannot be opened) passes through as it was raised.
Document prepare(Report& report, const PrepareOptions& options = {});

}  // namespace apit8::report
