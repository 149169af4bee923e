/*
 * Finds a report's objects, bands and data bands by name and supplies the case-blind ordering of
 * its maps. The lookups share one depth-first walk with two visitors, one for plain bands and one
 * for data bands. Either visitor ends the walk by answering true, so the first match in walk order
 * wins. The pointers handed back point into the report's own vectors and optionals, so a change to
 * those can leave them dangling.
 */
#include "platform/report/Model.h"

#include <algorithm>

namespace apit8::report {

namespace {

// Folds ASCII letters only: the bytes of an accented UTF-8 letter compare as they stand, so "É"
// and "é" are different names.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Visits every band of the report, depth first; stops when the visitor answers true.
template <class BandVisitor, class DataVisitor>
bool walkData(std::vector<DataBand>& data, BandVisitor& onBand, DataVisitor& onData);

template <class BandVisitor, class DataVisitor>
bool walkBand(Band& band, BandVisitor& onBand, DataVisitor& onData) {
  if (onBand(band)) return true;
  for (Object& o : band.objects)
    if (auto* sub = std::get_if<SubReport>(&o))
      if (walkData(sub->data, onBand, onData)) return true;
  return false;
}

template <class BandVisitor, class DataVisitor>
bool walkData(std::vector<DataBand>& data, BandVisitor& onBand, DataVisitor& onData) {
  for (DataBand& d : data) {
    // The data band is offered before its inner band, so findBand can match the outer name first.
    if (onData(d)) return true;
    if (walkBand(d.band, onBand, onData)) return true;
    if (d.header && walkBand(*d.header, onBand, onData)) return true;
    if (d.footer && walkBand(*d.footer, onBand, onData)) return true;
    for (Group& g : d.groups) {
      if (walkBand(g.header, onBand, onData)) return true;
      if (g.footer && walkBand(*g.footer, onBand, onData)) return true;
    }
    if (walkData(d.details, onBand, onData)) return true;
  }
  return false;
}

template <class BandVisitor, class DataVisitor>
void walkReport(Report& r, BandVisitor onBand, DataVisitor onData) {
  // These four are walked before the data, so their names win over equal ones in data bands.
  for (auto* b : {&r.pageHeader, &r.columnHeader, &r.summary, &r.pageFooter})
    if (*b && walkBand(**b, onBand, onData)) return;
  walkData(r.data, onBand, onData);
}

const std::string& objectName(const Object& o) {
  return std::visit([](const auto& x) -> const std::string& { return x.name; }, o);
}

}  // namespace

bool CaseLess::operator()(std::string_view a, std::string_view b) const {
  // Folds like sameName, so "Orders" and "ORDERS" are one map key.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

void Report::bind(std::string_view alias, db::DataSet& dataSet, AfterScroll afterScroll) {
  // Binding an alias again replaces both dataset and callback. Only the dataset's address is kept,
  // so the dataset must outlive its use through the report.
  bindings[std::string(alias)] = Binding{&dataSet, std::move(afterScroll)};
}

Object* Report::findObject(std::string_view objectName_) {
  Object* found = nullptr;
  walkReport(
      *this,
      [&](Band& b) {
        // All objects of this band are compared before walkBand enters its sub-reports, so an
        // outer object wins over a nested namesake.
        for (Object& o : b.objects)
          if (sameName(objectName(o), objectName_)) {
            found = &o;
            return true;
          }
        return false;
      },
      [](DataBand&) { return false; });
  return found;
}

Band* Report::findBand(std::string_view bandName) {
  Band* found = nullptr;
  walkReport(
      *this,
      [&](Band& b) {
        if (!b.name.empty() && sameName(b.name, bandName)) found = &b;
        return found != nullptr;
      },
      [&](DataBand& d) {
        if (sameName(d.name, bandName)) found = &d.band;
        return found != nullptr;
      });
  return found;
}

DataBand* Report::findDataBand(std::string_view bandName) {
  DataBand* found = nullptr;
  walkReport(
      *this, [](Band&) { return false; },
      [&](DataBand& d) {
        if (sameName(d.name, bandName)) found = &d;
        return found != nullptr;
      });
  return found;
}

DataBand& Report::dataBand(std::string_view bandName) {
  DataBand* d = findDataBand(bandName);
  if (!d) throw EReportError(name + ": no data band " + std::string(bandName));
  return *d;
}

}  // namespace apit8::report
