// The report model: a page with its bands, written as data, and the datasets bound to it when a
// server module runs it.
//
// Measures are millimetres; positions of objects are relative to the top-left corner of their
// band. A report prints, on every page, the page header, then the column header, then as many
// rows of its data bands as fit above the page footer, which sits at the bottom of the page.
//
// Texts are templates: outside square brackets they print as they stand; inside, an expression:
//   [alias.FIELD]    the field of the current row of the dataset bound as `alias`
//   [Page#]          the page number        [TotalPages#]  the number of pages (two passes)
//   [Date] [Time]    when the report was prepared, in the format settings' short date and long time
//   [Line#]          the row number within the data band being printed
//   [COUNT]          rows of the data band (in its footer) or of the group (in a group footer)
//   [SUM(alias.FIELD)]  the sum of a field over those rows
//   [NAME]           a report variable or computed value
// A "[" without a closing "]" is text. An expression that names nothing known fails the report.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/report/StyledText.h"

namespace apit8::report {

using Mm = double;

// A report that cannot be laid out as written: an expression that names no dataset, field or
// value, a dataset alias that nothing was bound to, an export that failed.
class EReportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr Color kBlack = 0x000000;
inline constexpr Color kGray = 0x808080;
inline constexpr Color kLightGray = 0xE6E6E6;

enum class FontStyle : unsigned { Regular = 0, Bold = 1, Italic = 2, Underline = 4 };
constexpr FontStyle operator|(FontStyle a, FontStyle b) {
  return static_cast<FontStyle>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has(FontStyle set, FontStyle s) { return (static_cast<unsigned>(set) & static_cast<unsigned>(s)) != 0; }

inline constexpr const char* kSans = "DejaVu Sans";
inline constexpr const char* kMono = "DejaVu Sans Mono";  // where the forms used Courier New
inline constexpr const char* kSerif = "DejaVu Serif";

struct Font {
  std::string family = kSans;
  double size = 10;  // points
  FontStyle style = FontStyle::Regular;
  Color color = kBlack;
};

enum class VAlign { Top, Center, Bottom };
enum class Markup { Plain, Tags };    // Tags: see StyledText::fromTags
enum class Expressions { On, Off };   // Off: square brackets print as they stand
enum class Stretch { Fixed, ToFit };  // ToFit: the object (and its band) grows to hold the text
enum class Wrap { Words, None };
enum class PageBreak { None, Before };  // Before: starts on a new page (not on an empty one)

enum Sides : unsigned { NoSides = 0, LeftSide = 1, TopSide = 2, RightSide = 4, BottomSide = 8, AllSides = 15 };

// A text, rich view or line of width 0 reaches the right edge of its band (in a band of several
// columns, of its column), whatever the band's width turns out to be.
struct Box {
  Mm left = 0, top = 0, width = 0, height = 0;
};

// How the values of the expressions of a text are written: numbers by a FormatFloat mask
// ("#,##0.00"), dates and times by a FormatDateTime mask ("dd/mm/yyyy"). NULL stays empty.
struct DisplayFormat {
  enum class Kind { Default, Number, DateTime };
  Kind kind = Kind::Default;
  std::string mask{};
};

// A text object ("memo").
struct Text {
  std::string name{};
  Box box{};
  std::string text{};
  Font font{};
  HAlign align = HAlign::Left;
  VAlign valign = VAlign::Top;
  Markup markup = Markup::Plain;
  Expressions expressions = Expressions::On;
  Stretch stretch = Stretch::Fixed;
  Wrap wrap = Wrap::Words;
  DisplayFormat format{};
  unsigned frame = NoSides;
  Mm frameWidth = 0.2;
  std::optional<Color> fill{};
  bool visible = true;
};

// A straight line from (left, top) over width and height: horizontal when height is 0.
struct Line {
  std::string name{};
  Mm left = 0, top = 0, width = 0, height = 0;
  Mm thickness = 0.2;
  Color color = kBlack;
  bool visible = true;
};

// A PNG or JPEG picture scaled into its box with its proportions kept, centred. Its bytes are
// the blob field `field` ("alias.FIELD") or, without one, `data`. A NULL, empty or unreadable
// picture leaves the box empty; it never fails the report.
struct Picture {
  std::string name{};
  Box box{};
  std::string field{};
  std::string data{};
  bool visible = true;
};

// Styled text given as a whole by the module (a document, a merged template). It stretches and
// continues on the next pages when it is longer than a page.
struct RichView {
  std::string name{};
  Box box{};
  StyledText content{};
  Font font{};
  HAlign align = HAlign::Left;
  Expressions expressions = Expressions::Off;
  Stretch stretch = Stretch::ToFit;
  bool visible = true;
};

struct DataBand;

// Bands of their own inside a band. Inline: laid out inside the box on the parent band, which
// grows to hold them (they never break across pages: a row of grades laid across N columns).
// Flow: printed from the box's top down at the box's left and width, continuing across pages (a
// block of detail rows under each master row).
struct SubReport {
  enum class Mode { Inline, Flow };
  std::string name{};
  Box box{};
  Mode mode = Mode::Inline;
  std::vector<DataBand> data{};
  bool visible = true;
};

using Object = std::variant<Text, Line, Picture, RichView, SubReport>;

struct Band {
  std::string name{};
  Mm height = 0;
  std::vector<Object> objects{};
  PageBreak pageBreak = PageBreak::None;
  std::optional<Color> fill{};
  bool visible = true;
};

// A run of rows that share the value of `condition` ("alias.FIELD").
struct Group {
  std::string name{};
  std::string condition{};
  Band header{};  // header.pageBreak Before: each group starts a page
  std::optional<Band> footer{};
  bool keepTogether = false;   // moved to a new page as a whole when it fits on one
  bool reprintHeader = false;  // header repeated on every page the group continues on
};

// One band per row of a dataset (or once, without one).
struct DataBand {
  std::string name{};
  std::string dataSet{};  // the alias bound at run time; empty: printed once
  Band band{};
  int columns = 1;  // rows laid across in as many columns, left to right
  Mm columnGap = 0;
  std::optional<Color> alternateFill{};  // the background of every second row
  std::optional<Band> header{};          // before the first row
  std::optional<Band> footer{};          // after the last row; [COUNT] and [SUM(...)] count its rows
  bool reprintHeader = false;            // header repeated on every page the rows continue on
  bool printIfEmpty = false;             // header and footer also for a dataset without rows
  std::vector<Group> groups{};           // outermost first
  std::vector<DataBand> details{};       // printed under each row, in order
  bool visible = true;
};

struct Page {
  Mm width = 210;
  Mm height = 297;
  Mm left = 10, top = 10, right = 10, bottom = 10;
};

// The fields of the current rows, for computed values.
class Scope {
 public:
  virtual ~Scope() = default;
  virtual const db::Field& field(std::string_view alias, std::string_view name) const = 0;
  virtual int page() const = 0;
  virtual int line() const = 0;
};

using ComputedValue = std::function<std::string(const Scope&)>;
// Runs after the report moved to another row of a dataset, before the row prints: the place to
// re-open the detail queries of that row.
using AfterScroll = std::function<void(db::DataSet&)>;

struct CaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

struct Report {
  std::string name{};
  Page page{};
  std::optional<Band> pageHeader{};
  std::optional<Band> columnHeader{};
  std::vector<DataBand> data{};
  std::optional<Band> summary{};  // after the last row
  std::optional<Band> pageFooter{};
  std::map<std::string, std::string, CaseLess> variables{};
  std::map<std::string, ComputedValue, CaseLess> values{};

  struct Binding {
    db::DataSet* dataSet = nullptr;
    AfterScroll afterScroll{};
  };
  std::map<std::string, Binding, CaseLess> bindings{};

  // Binds a dataset alias of the layout to a dataset of the running module.
  void bind(std::string_view alias, db::DataSet& dataSet, AfterScroll afterScroll = {});

  // Objects and bands by name, wherever they are (bands, groups, sub-reports); nullptr when absent.
  template <class T>
  T* find(std::string_view objectName);
  Band* findBand(std::string_view bandName);
  DataBand* findDataBand(std::string_view bandName);
  // The same, raising EReportError when absent.
  template <class T>
  T& get(std::string_view objectName);
  DataBand& dataBand(std::string_view bandName);

 private:
  Object* findObject(std::string_view objectName);
};

template <class T>
T* Report::find(std::string_view objectName) {
  Object* o = findObject(objectName);
  return o ? std::get_if<T>(o) : nullptr;
}

template <class T>
T& Report::get(std::string_view objectName) {
  T* o = find<T>(objectName);
  if (!o) throw EReportError(name + ": no object " + std::string(objectName) + " of that kind");
  return *o;
}

}  // namespace apit8::report
