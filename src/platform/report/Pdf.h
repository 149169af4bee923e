// The PDF renderer: draws a prepared report with cairo and pango. PDF 1.5, compressed, the fonts
// embedded as subsets, JPEG pictures embedded as they are.
#pragma once

#include <string>
#include <vector>

#include "platform/format/FormatSettings.h"
#include "platform/report/Document.h"

namespace apit8::report {

// The document information.
struct PdfInfo {
  std::string title{};
  std::string subject{};
  std::string author{};
  std::string creator{};
  format::TDateTime created = 0;  // 0: the moment of rendering
};

// The PDF bytes. EReportError when cairo reports a failure. Pictures that cannot be read are left
// out and named in `warnings` when given.
std::string renderPdf(const Document& document, const PdfInfo& info, std::vector<std::string>* warnings = nullptr);

}  // namespace apit8::report
