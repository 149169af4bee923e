#include "platform/report/Layout.h"

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_map>

#include "platform/format/Encoding.h"
#include "platform/report/detail/Shaper.h"

namespace apit8::report {

namespace {

constexpr Mm kEps = 0.01;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool istartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::string unquote(std::string_view s) {
  std::string t = format::Trim(s);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  return t;
}

// "alias.FIELD" (the field may be written between double quotes).
std::optional<std::pair<std::string, std::string>> splitField(std::string_view e) {
  auto dot = e.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= e.size()) return std::nullopt;
  return std::make_pair(format::Trim(e.substr(0, dot)), unquote(e.substr(dot + 1)));
}

// Calls f(expression) for every bracketed expression of a template.
void forEachExpression(std::string_view s, const std::function<void(std::string_view)>& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto open = s.find('[', i);
    if (open == std::string_view::npos) return;
    auto close = s.find(']', open + 1);
    if (close == std::string_view::npos) return;
    f(s.substr(open + 1, close - open - 1));
    i = close + 1;
  }
}

std::optional<std::string> sumKey(std::string_view expression) {
  std::string e = format::Trim(expression);
  if (istartsWith(e, "SUM(") && e.back() == ')') return format::Trim(std::string_view(e).substr(4, e.size() - 5));
  return std::nullopt;
}

std::string validUtf8(std::string s) { return format::IsValidUtf8(s) ? s : format::U32ToUtf8(format::Utf8ToU32(s)); }

void offsetItem(Item& item, Mm dx, Mm dy) {
  std::visit(
      [&](auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, LineItem>) {
          x.x1 += dx;
          x.x2 += dx;
          x.y1 += dy;
          x.y2 += dy;
        } else {
          x.box.left += dx;
          x.box.top += dy;
        }
      },
      item);
}

// One object of a measured band, positioned from the band's top-left corner.
struct Block {
  std::vector<Item> items;
  Mm top = 0, bottom = 0;
  Mm left = 0, right = 0;
  Mm growth = 0;      // beyond the object's box
  bool text = false;  // items[0] is a text that may continue on the next page
  detail::TextMetrics metrics;
  bool background = false;  // a fill over the whole band
};

struct Measured {
  Mm height = 0;
  std::vector<Block> blocks;
  std::vector<const SubReport*> flows;
};

// Where bands go: the pages, or (inline) a list of items that grows without page breaks.
struct Area {
  Mm left = 0;
  Mm width = 0;
  std::vector<Item>* scratch = nullptr;
  Mm* scratchY = nullptr;
  bool paged() const { return scratch == nullptr; }
};

struct Totals {
  long long count = 0;
  std::map<std::string, double> sums;  // by "alias.FIELD" as the footer writes it
};

using Row = std::vector<db::Field>;

class Engine final : public Scope {
 public:
  Engine(Report& report, int totalPages, format::TDateTime now) : r_(report), total_(totalPages), now_(now) {}

  Document run() {
    doc_.pageWidth = r_.page.width;
    doc_.pageHeight = r_.page.height;
    Area body = bodyArea();
    // Every pass starts from the first rows, as the page header of the first page shows them.
    for (auto& [alias, binding] : r_.bindings)
      if (binding.dataSet && binding.dataSet->active()) binding.dataSet->first();
    startPage();
    for (const DataBand& d : r_.data) printData(d, body);
    if (r_.summary) printBand(*r_.summary, body);
    finishPage();
    return std::move(doc_);
  }

  bool usedTotalPages() const { return usedTotal_; }

  const db::Field& field(std::string_view alias, std::string_view name) const override {
    if (auto o = overrides_.find(alias); o != overrides_.end()) {
      for (const db::Field& f : *o->second)
        if (iequals(f.name(), name)) return f;
    } else if (auto b = r_.bindings.find(alias); b != r_.bindings.end() && b->second.dataSet) {
      if (const db::Field* f = b->second.dataSet->findField(name)) return *f;
    } else {
      throw EReportError(r_.name + ": no dataset bound as " + std::string(alias));
    }
    throw EReportError(r_.name + ": no field " + std::string(alias) + "." + std::string(name));
  }
  int page() const override { return pageNo_; }
  int line() const override { return line_; }

 private:
  Area bodyArea() const { return Area{r_.page.left, r_.page.width - r_.page.left - r_.page.right}; }

  // ---- pages ----

  void startPage() {
    doc_.pages.emplace_back();
    ++pageNo_;
    y_ = r_.page.top;
    footerHeight_ = 0;
    if (r_.pageFooter && r_.pageFooter->visible)
      footerHeight_ = measureBand(*r_.pageFooter, bodyArea().width, {}).height;
    bodyBottom_ = r_.page.height - r_.page.bottom - footerHeight_;
    bool was = reprinting_;
    reprinting_ = true;  // nothing at the top of a page moves to another page
    if (r_.pageHeader) printBand(*r_.pageHeader, bodyArea());
    if (r_.columnHeader) printBand(*r_.columnHeader, bodyArea());
    for (const Reprint& rp : reprints_) printBand(*rp.band, rp.area);
    reprinting_ = was;
    bodyStart_ = y_;
  }

  void finishPage() {
    if (!r_.pageFooter || !r_.pageFooter->visible) return;
    Measured m = measureBand(*r_.pageFooter, bodyArea().width, {});
    emit(m.blocks, bodyArea().left, r_.page.height - r_.page.bottom - footerHeight_, doc_.pages.back().items);
  }

  void newPage() {
    finishPage();
    startPage();
  }

  bool pageEmpty() const { return y_ <= bodyStart_ + kEps; }

  // ---- bands ----

  void emit(const std::vector<Block>& blocks, Mm dx, Mm dy, std::vector<Item>& out) {
    for (const Block& p : blocks)
      for (Item item : p.items) {
        offsetItem(item, dx, dy);
        out.push_back(std::move(item));
      }
  }

  void printBand(const Band& band, const Area& area, std::optional<Color> rowFill = {}) {
    if (!band.visible) return;
    if (band.pageBreak == PageBreak::Before && area.paged() && !reprinting_ && !pageEmpty()) newPage();
    Measured m = measureBand(band, area.width, rowFill);
    printMeasured(std::move(m), area);
  }

  void printMeasured(Measured m, const Area& area) {
    std::vector<const SubReport*> flows = std::move(m.flows);
    Mm height = m.height;
    Mm top = place(std::move(m), area);
    if (flows.empty()) return;
    int bandPage = pageNo_;
    Mm& y = area.paged() ? y_ : *area.scratchY;
    Mm end = top + height;
    for (const SubReport* flow : flows) {
      if (pageNo_ == bandPage) y = top + flow->box.top;
      Area sub{area.left + flow->box.left, flow->box.width, area.scratch, area.scratchY};
      for (const DataBand& d : flow->data) printData(d, sub);
      if (pageNo_ == bandPage) end = std::max(end, y);
    }
    if (pageNo_ == bandPage) y = std::max(y, end);
  }

  // Puts a band at the current position, on a new page when it does not fit, split across pages
  // when it is taller than a page. Answers the top of its last part.
  Mm place(Measured m, const Area& area) {
    if (!area.paged()) {
      Mm top = *area.scratchY;
      emit(m.blocks, area.left, top, *area.scratch);
      *area.scratchY += m.height;
      return top;
    }
    for (;;) {
      Mm avail = bodyBottom_ - y_;
      bool fits = m.height <= avail + kEps;
      if (!fits && !pageEmpty() && !reprinting_) {
        // A band that no page can hold whole begins here rather than after a page left blank.
        if (m.height > bodyBottom_ - bodyStart_ + kEps && avail > kEps) {
          auto [head, tail] = split(Measured(m), avail, Cut::BetweenObjectsOnly);
          if (std::any_of(head.blocks.begin(), head.blocks.end(), [](const Block& b) { return !b.background; })) {
            emit(head.blocks, area.left, y_, doc_.pages.back().items);
            y_ += head.height;
            m = std::move(tail);
          }
        }
        newPage();
        continue;
      }
      if (fits || reprinting_ || avail <= kEps) {
        Mm top = y_;
        emit(m.blocks, area.left, top, doc_.pages.back().items);
        y_ += m.height;
        return top;
      }
      auto [head, tail] = split(std::move(m), avail);
      if (std::none_of(head.blocks.begin(), head.blocks.end(), [](const Block& p) { return !p.background; })) {
        // Nothing but the band's empty room fits here: no blank page for it.
        m = closeUp(std::move(tail));
        continue;
      }
      emit(head.blocks, area.left, y_, doc_.pages.back().items);
      y_ += head.height;
      newPage();
      m = std::move(tail);
    }
  }

  // The band without the empty room above its first object.
  static Measured closeUp(Measured m) {
    Mm top = m.height;
    for (const Block& p : m.blocks)
      if (!p.background) top = std::min(top, p.top);
    for (Block& p : m.blocks) {
      if (p.background) {
        std::get<RectItem>(p.items[0]).box.height = std::max(0.0, m.height - top);
        continue;
      }
      for (Item& item : p.items) offsetItem(item, 0, -top);
      p.top -= top;
      p.bottom -= top;
    }
    m.height -= top;
    return m;
  }

  enum class Cut { Anywhere, BetweenObjectsOnly };

  // What of a band fits in `avail` and what continues. Texts break between lines; other objects
  // move whole to the continuation. When not even a line fits, the band is cut at `avail`
  // (Anywhere) or nothing of it fits (BetweenObjectsOnly).
  std::pair<Measured, Measured> split(Measured m, Mm avail, Cut mode = Cut::Anywhere) {
    Mm cut = avail;
    for (bool changed = true; changed;) {
      changed = false;
      for (const Block& p : m.blocks) {
        if (p.background || !(p.top < cut - kEps && p.bottom > cut + kEps)) continue;
        Mm c = p.top;
        if (p.text) {
          Mm contentTop = p.top + kTextPaddingY;
          for (std::size_t k = 0; k < p.metrics.lines.size(); ++k)
            if (contentTop + p.metrics.lines[k].bottom > cut + kEps) {
              c = k == 0 ? p.top : contentTop + p.metrics.lines[k].top;
              break;
            }
        }
        if (c < cut - kEps) {
          cut = c;
          changed = true;
        }
      }
    }
    if (cut <= kEps) {
      if (mode == Cut::BetweenObjectsOnly) return {Measured{}, std::move(m)};
      cut = avail;
    }

    Measured head, tail;
    head.height = cut;
    for (Block& p : m.blocks) {
      if (p.background) {
        Block h = p, t = p;
        std::get<RectItem>(h.items[0]).box.height = cut;
        head.blocks.push_back(std::move(h));
        if (m.height - cut > kEps) {
          std::get<RectItem>(t.items[0]).box.height = m.height - cut;
          tail.blocks.push_back(std::move(t));
        }
      } else if (p.bottom <= cut + kEps) {
        head.blocks.push_back(std::move(p));
      } else if (p.top >= cut - kEps) {
        for (Item& item : p.items) offsetItem(item, 0, -cut);
        p.top -= cut;
        p.bottom -= cut;
        tail.blocks.push_back(std::move(p));
      } else if (p.text && p.metrics.lines.size() > 1) {
        splitText(p, cut, head, tail);
      } else {
        head.blocks.push_back(std::move(p));  // cannot be divided: drawn past the cut
      }
    }
    for (const Block& p : tail.blocks) tail.height = std::max(tail.height, p.bottom);
    tail.height = std::max(tail.height, m.height - cut);
    return {std::move(head), std::move(tail)};
  }

  static void splitText(Block& p, Mm cut, Measured& head, Measured& tail) {
    const auto& lines = p.metrics.lines;
    Mm contentTop = p.top + kTextPaddingY;
    std::size_t k = 0;
    while (k < lines.size() && contentTop + lines[k].bottom <= cut + kEps) ++k;
    k = std::clamp<std::size_t>(k, 1, lines.size() - 1);
    const detail::TextLine& at = lines[k];
    auto& item = std::get<TextItem>(p.items[0]);

    Block h = p;
    auto& hi = std::get<TextItem>(h.items[0]);
    hi.text = item.text.head(at.paragraph, at.offset);
    hi.valign = VAlign::Top;
    hi.box.height = std::max(cut - p.top, contentTop + at.top - p.top);
    h.bottom = h.top + hi.box.height;
    h.text = false;
    head.blocks.push_back(std::move(h));

    Block t = p;
    auto& ti = std::get<TextItem>(t.items[0]);
    ti.text = item.text.tail(at.paragraph, at.offset);
    ti.valign = VAlign::Top;
    t.metrics.lines.clear();
    for (std::size_t i = k; i < lines.size(); ++i) {
      detail::TextLine l = lines[i];
      if (l.paragraph == at.paragraph) l.offset -= at.offset;
      l.paragraph -= at.paragraph;
      l.top -= at.top;
      l.bottom -= at.top;
      t.metrics.lines.push_back(l);
    }
    t.metrics.height = p.metrics.height - at.top;
    ti.box.top = 0;
    ti.box.height = t.metrics.height + 2 * kTextPaddingY;
    t.top = 0;
    t.bottom = ti.box.height;
    tail.blocks.push_back(std::move(t));
  }

  Measured measureBand(const Band& band, Mm width, std::optional<Color> rowFill) {
    Measured m;
    std::vector<Block> blocks;
    for (const Object& o : band.objects) {
      std::visit(
          [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if (!x.visible) return;
            if constexpr (std::is_same_v<T, Text>) {
              blocks.push_back(textBlock(x.name, fitted(x.box, width), textContent(x), x.font, x.align, x.valign,
                                         x.wrap, x.stretch, x.frame, x.frameWidth, x.fill));
            } else if constexpr (std::is_same_v<T, RichView>) {
              StyledText content = x.content;
              if (x.expressions == Expressions::On) evaluateRich(content, x.name);
              blocks.push_back(textBlock(x.name, fitted(x.box, width), std::move(content), x.font, x.align, VAlign::Top,
                                         Wrap::Words, x.stretch, NoSides, 0, std::nullopt));
            } else if constexpr (std::is_same_v<T, Line>) {
              Block p;
              Mm w = x.width == 0 && x.height == 0 ? std::max(width - x.left, 0.0) : x.width;
              p.items.push_back(LineItem{x.name, x.left, x.top, x.left + w, x.top + x.height, x.thickness, x.color});
              p.top = std::min(x.top, x.top + x.height);
              p.bottom = std::max(x.top, x.top + x.height);
              p.left = std::min(x.left, x.left + w);
              p.right = std::max(x.left, x.left + w);
              blocks.push_back(std::move(p));
            } else if constexpr (std::is_same_v<T, Picture>) {
              auto bytes = pictureBytes(x);
              if (!bytes) return;
              Block p;
              p.items.push_back(PictureItem{x.name, x.box, std::move(bytes)});
              p.top = x.box.top;
              p.bottom = x.box.top + x.box.height;
              p.left = x.box.left;
              p.right = x.box.left + x.box.width;
              blocks.push_back(std::move(p));
            } else if constexpr (std::is_same_v<T, SubReport>) {
              if (x.mode == SubReport::Mode::Flow) {
                m.flows.push_back(&x);
                return;
              }
              Block p;
              Mm y = x.box.top;
              Area inner{x.box.left, x.box.width, &p.items, &y};
              for (const DataBand& d : x.data) printData(d, inner);
              p.top = x.box.top;
              p.bottom = std::max(x.box.top + x.box.height, y);
              p.growth = p.bottom - (x.box.top + x.box.height);
              p.left = x.box.left;
              p.right = x.box.left + x.box.width;
              blocks.push_back(std::move(p));
            }
          },
          o);
    }
    shiftBelowGrown(blocks);
    m.height = band.height;
    for (const Block& p : blocks) m.height = std::max(m.height, p.bottom);
    for (std::optional<Color> fill : {band.fill, rowFill}) {
      if (!fill) continue;
      Block bg;
      bg.background = true;
      bg.items.push_back(RectItem{Box{0, 0, width, m.height}, *fill});
      bg.bottom = m.height;
      bg.right = width;
      m.blocks.push_back(std::move(bg));
    }
    for (Block& p : blocks) m.blocks.push_back(std::move(p));
    return m;
  }

  static Box fitted(Box b, Mm bandWidth) {
    if (b.width <= 0) b.width = std::max(bandWidth - b.left, 0.0);
    return b;
  }

  // Objects below an object that grew move down with it.
  static void shiftBelowGrown(std::vector<Block>& blocks) {
    std::vector<std::size_t> order(blocks.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return blocks[a].top < blocks[b].top; });
    std::vector<Mm> shift(blocks.size(), 0);
    for (std::size_t oi = 0; oi < order.size(); ++oi) {
      std::size_t i = order[oi];
      for (std::size_t oj = 0; oj < oi; ++oj) {
        std::size_t j = order[oj];
        const Block& a = blocks[j];
        const Block& b = blocks[i];
        bool below = a.bottom - a.growth <= b.top + kEps;
        bool overlap = a.left < b.right - kEps && b.left < a.right - kEps;
        if (a.growth > kEps && below && overlap)
          shift[i] = std::max(shift[i], shift[j] + a.growth);
        else if (below && overlap)
          shift[i] = std::max(shift[i], shift[j]);
      }
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (shift[i] <= kEps) continue;
      for (Item& item : blocks[i].items) offsetItem(item, 0, shift[i]);
      blocks[i].top += shift[i];
      blocks[i].bottom += shift[i];
    }
  }

  Block textBlock(const std::string& name, Box box, StyledText content, const Font& font, HAlign align, VAlign valign,
                  Wrap wrap, Stretch stretch, unsigned frame, Mm frameWidth, std::optional<Color> fill) {
    Block p;
    p.top = box.top;
    p.left = box.left;
    p.right = box.left + box.width;
    if (stretch == Stretch::ToFit) {
      p.metrics = detail::measure(content, font, box.width - 2 * kTextPaddingX, align, wrap);
      Mm need = p.metrics.height + 2 * kTextPaddingY;
      if (need > box.height) {
        p.growth = need - box.height;
        box.height = need;
      }
      p.text = true;
      valign = p.growth > 0 ? VAlign::Top : valign;
    }
    p.bottom = box.top + box.height;
    p.items.push_back(TextItem{name, box, std::move(content), font, align, valign, wrap, frame, frameWidth, fill});
    return p;
  }

  // ---- texts ----

  StyledText textContent(const Text& t) {
    std::string s = t.expressions == Expressions::On ? evaluate(t.text, t.format, t.name) : t.text;
    s = validUtf8(std::move(s));
    return t.markup == Markup::Tags ? StyledText::fromTags(s) : StyledText::plain(s);
  }

  std::string evaluate(std::string_view s, const DisplayFormat& fmt, const std::string& object) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
      auto open = s.find('[', i);
      auto close = open == std::string_view::npos ? open : s.find(']', open + 1);
      if (close == std::string_view::npos) {
        out.append(s.substr(i));
        break;
      }
      out.append(s.substr(i, open - i));
      out += expression(format::Trim(s.substr(open + 1, close - open - 1)), fmt, object);
      i = close + 1;
    }
    return out;
  }

  void evaluateRich(StyledText& content, const std::string& object) {
    std::size_t from = 0;
    while (auto open = content.find("[", from, Case::Sensitive)) {
      auto close = content.find("]", *open + 1, Case::Sensitive);
      if (!close) break;
      std::string e = format::CodePointSubstr(content.plainText(), *open + 1, *close - *open - 1);
      std::string value = validUtf8(expression(format::Trim(e), DisplayFormat{}, object));
      content.replace(*open, *close - *open + 1, value);
      from = *open + format::CodePointLength(value);
    }
  }

  std::string number(double v, const DisplayFormat& fmt) {
    return fmt.kind == DisplayFormat::Kind::Number ? format::FormatFloat(fmt.mask, v) : format::FloatToStr(v);
  }

  std::string expression(const std::string& e, const DisplayFormat& fmt, const std::string& object) {
    if (iequals(e, "Page#")) return std::to_string(pageNo_);
    if (iequals(e, "TotalPages#")) {
      usedTotal_ = true;
      return std::to_string(total_);
    }
    if (iequals(e, "Line#")) return std::to_string(line_);
    if (iequals(e, "Date")) return format::DateToStr(now_);
    if (iequals(e, "Time")) return format::TimeToStr(now_);
    if (iequals(e, "COUNT")) return std::to_string(totals(object).count);
    if (auto key = sumKey(e)) {
      const Totals& t = totals(object);
      auto it = t.sums.find(*key);
      return number(it == t.sums.end() ? 0.0 : it->second, fmt);
    }
    if (auto v = r_.variables.find(e); v != r_.variables.end()) return v->second;
    if (auto v = r_.values.find(e); v != r_.values.end()) return v->second(*this);
    if (auto f = splitField(e)) {
      const db::Field& fd = field(f->first, f->second);
      if (fd.isNull()) return {};
      try {
        switch (fmt.kind) {
          case DisplayFormat::Kind::Number:
            return format::FormatFloat(fmt.mask, fd.asFloat());
          case DisplayFormat::Kind::DateTime:
            return format::FormatDateTime(fmt.mask, fd.asDateTime());
          case DisplayFormat::Kind::Default:
            return fd.asString();
        }
      } catch (const std::exception& ex) {
        throw EReportError(r_.name + ": " + object + ": [" + e + "]: " + ex.what());
      }
    }
    throw EReportError(r_.name + ": " + object + ": unknown expression [" + e + "]");
  }

  const Totals& totals(const std::string& object) const {
    if (!totals_) throw EReportError(r_.name + ": " + object + ": COUNT and SUM belong in a footer");
    return *totals_;
  }

  std::shared_ptr<const std::string> pictureBytes(const Picture& p) {
    const std::string* bytes = &p.data;
    if (!p.field.empty()) {
      auto f = splitField(p.field);
      if (!f) throw EReportError(r_.name + ": " + p.name + ": picture field " + p.field + " is not alias.FIELD");
      const db::Field& fd = field(f->first, f->second);
      if (fd.isNull()) return nullptr;
      bytes = &fd.asBytes();
    }
    if (bytes->empty()) return nullptr;
    auto& bucket = pictures_[std::hash<std::string>{}(*bytes)];
    for (const auto& known : bucket)
      if (*known == *bytes) return known;
    bucket.push_back(std::make_shared<const std::string>(*bytes));
    return bucket.back();
  }

  // ---- data bands ----

  struct Reprint {
    const Band* band;
    Area area;
  };

  struct Snapshot {
    std::size_t pages = 0, items = 0;
    Mm y = 0, bodyStart = 0, bodyBottom = 0, footerHeight = 0;
    int pageNo = 0;
    std::vector<Reprint> reprints;
    std::size_t row = 0;
    int line = 0;
    Totals totals;
    std::vector<Totals> groupTotals;
    std::vector<std::optional<std::string>> keys;
  };

  void printData(const DataBand& d, const Area& area) {
    if (!d.visible) return;
    if (d.columns > 1 && (!d.details.empty() || !d.groups.empty()))
      throw EReportError(r_.name + ": " + d.name + ": a band of several columns has no groups or details");
    db::DataSet* ds = nullptr;
    const AfterScroll* afterScroll = nullptr;
    if (!d.dataSet.empty()) {
      auto b = r_.bindings.find(d.dataSet);
      if (b == r_.bindings.end() || !b->second.dataSet)
        throw EReportError(r_.name + ": " + d.name + ": no dataset bound as " + d.dataSet);
      ds = b->second.dataSet;
      afterScroll = &b->second.afterScroll;
      if (!ds->active()) ds->open();
      ds->first();
    }

    int savedLine = line_;
    const Totals* savedTotals = totals_;
    std::size_t reprintBase = reprints_.size();

    std::set<std::string> sumKeys;
    auto collect = [&](const std::optional<Band>& b) {
      if (!b) return;
      for (const Object& o : b->objects)
        if (const auto* t = std::get_if<Text>(&o))
          forEachExpression(t->text, [&](std::string_view e) {
            if (auto k = sumKey(e)) sumKeys.insert(*k);
          });
    };
    collect(d.footer);
    for (const Group& g : d.groups) collect(g.footer);
    bool keepLastRow = d.footer.has_value() || std::any_of(d.groups.begin(), d.groups.end(),
                                                           [](const Group& g) { return g.footer.has_value(); });

    Totals bandTotals;
    std::size_t ng = d.groups.size();
    std::vector<Totals> groupTotals(ng);
    std::vector<std::optional<std::string>> keys(ng);
    std::vector<std::size_t> groupReprint(ng, 0);
    Row lastRow;
    std::vector<Measured> cells;
    Mm cellWidth = (area.width - d.columnGap * (d.columns - 1)) / std::max(d.columns, 1);

    auto printFooter = [&](const Band& footer, const Totals& t) {
      const Totals* saved = totals_;
      totals_ = &t;
      bool over = ds && !lastRow.empty();  // the rows have ended: the last one shows
      if (over) overrides_[d.dataSet] = &lastRow;
      printBand(footer, area);
      if (over) overrides_.erase(d.dataSet);
      totals_ = saved;
    };
    auto flushCells = [&] {
      if (cells.empty()) return;
      Measured row;
      for (std::size_t c = 0; c < cells.size(); ++c) {
        row.height = std::max(row.height, cells[c].height);
        Mm dx = static_cast<Mm>(c) * (cellWidth + d.columnGap);
        for (Block& p : cells[c].blocks) {
          for (Item& item : p.items) offsetItem(item, dx, 0);
          p.left += dx;
          p.right += dx;
          row.blocks.push_back(std::move(p));
        }
      }
      cells.clear();
      printMeasured(std::move(row), area);
    };

    bool empty = ds && ds->eof();
    if (empty) {
      if (d.printIfEmpty) {
        if (d.header) printBand(*d.header, area);
        if (d.footer) printFooter(*d.footer, bandTotals);
      }
      line_ = savedLine;
      return;
    }
    if (d.header) {
      printBand(*d.header, area);
      if (d.reprintHeader && area.paged()) reprints_.push_back({&*d.header, area});
    }

    std::optional<Snapshot> keep;  // the group kept together that is being printed
    int keepLevel = -1;
    bool keepRetried = false;
    int keepPage = 0;
    bool keepStartedEmpty = false;

    auto snapshot = [&](std::size_t row, int line) {
      Snapshot s;
      s.pages = doc_.pages.size();
      s.items = doc_.pages.back().items.size();
      s.y = y_;
      s.bodyStart = bodyStart_;
      s.bodyBottom = bodyBottom_;
      s.footerHeight = footerHeight_;
      s.pageNo = pageNo_;
      s.reprints = reprints_;
      s.row = row;
      s.line = line;
      s.totals = bandTotals;
      s.groupTotals = groupTotals;
      s.keys = keys;
      return s;
    };

    // Closes the groups from `level` inwards. Answers the row to go on from when a group kept
    // together did not fit and is printed again from the top of a new page.
    auto closeGroups = [&](std::size_t level) -> std::optional<std::size_t> {
      flushCells();
      for (std::size_t i = ng; i-- > level;) {
        if (!keys[i]) continue;
        if (d.groups[i].footer) printFooter(*d.groups[i].footer, groupTotals[i]);
        reprints_.resize(std::min(reprints_.size(), groupReprint[i]));
        keys[i].reset();
        if (keep && keepLevel == static_cast<int>(i)) {
          bool moved = pageNo_ != keepPage;
          if (moved && !keepStartedEmpty && !keepRetried) {
            Snapshot s = std::move(*keep);
            doc_.pages.resize(s.pages);
            doc_.pages.back().items.resize(s.items);
            y_ = s.y;
            bodyStart_ = s.bodyStart;
            bodyBottom_ = s.bodyBottom;
            footerHeight_ = s.footerHeight;
            pageNo_ = s.pageNo;
            reprints_ = std::move(s.reprints);
            bandTotals = std::move(s.totals);
            groupTotals = std::move(s.groupTotals);
            keys = std::move(s.keys);
            line_ = s.line;
            keep.reset();
            keepRetried = true;
            newPage();
            return s.row;
          }
          keep.reset();
          keepRetried = false;
        }
      }
      return std::nullopt;
    };

    std::size_t row = 0;
    int line = 0;
    auto seek = [&](std::size_t target, int atLine) {
      ds->first();
      for (std::size_t k = 0; k < target && !ds->eof(); ++k) ds->next();
      row = target;
      line = atLine;
    };

    for (;;) {
      bool restarted = false;
      while (ds ? !ds->eof() : row == 0) {
        if (afterScroll && *afterScroll) (*afterScroll)(*ds);
        std::size_t level = ng;
        std::vector<std::string> now(ng);
        for (std::size_t i = 0; i < ng; ++i) {
          auto f = splitField(d.groups[i].condition);
          if (!f) throw EReportError(r_.name + ": " + d.groups[i].name + ": group condition is not alias.FIELD");
          now[i] = field(f->first, f->second).asString();
          if (level == ng && (!keys[i] || *keys[i] != now[i])) level = i;
        }
        if (level < ng) {
          if (auto again = closeGroups(level)) {
            seek(*again, line_);
            restarted = true;
            break;
          }
          for (std::size_t i = level; i < ng; ++i) {
            const Group& g = d.groups[i];
            groupTotals[i] = Totals{};
            if (g.keepTogether && !keep && area.paged()) {
              if (g.header.visible && g.header.pageBreak == PageBreak::Before && !pageEmpty()) newPage();
              keep = snapshot(row, line);
              keepLevel = static_cast<int>(i);
              keepPage = pageNo_;
              keepStartedEmpty = pageEmpty();
            }
            keys[i] = now[i];
            line_ = line;
            printBand(g.header, area);
            groupReprint[i] = reprints_.size();
            if (g.reprintHeader && area.paged()) reprints_.push_back({&g.header, area});
          }
        }
        ++line;
        line_ = line;
        std::optional<Color> fill;
        if (d.alternateFill && line % 2 == 0) fill = d.alternateFill;
        if (d.columns > 1) {
          cells.push_back(measureBand(d.band, cellWidth, fill));
          if (cells.size() == static_cast<std::size_t>(d.columns)) flushCells();
        } else {
          printBand(d.band, area, fill);
        }
        ++bandTotals.count;
        for (Totals& t : groupTotals) ++t.count;
        for (const std::string& key : sumKeys) {
          auto f = splitField(key);
          if (!f) throw EReportError(r_.name + ": " + d.name + ": SUM(" + key + ") does not name alias.FIELD");
          const db::Field& fd = field(f->first, f->second);
          double v = 0;
          if (!fd.isNull()) {
            try {
              v = fd.asFloat();
            } catch (const std::exception& ex) {
              throw EReportError(r_.name + ": " + d.name + ": SUM(" + key + "): " + ex.what());
            }
          }
          bandTotals.sums[key] += v;
          for (Totals& t : groupTotals) t.sums[key] += v;
        }
        for (const DataBand& detail : d.details) {
          printData(detail, area);
          line_ = line;
        }
        if (!ds) {
          row = 1;
          break;
        }
        if (keepLastRow) {
          lastRow.clear();
          for (std::size_t i = 0; i < ds->fieldCount(); ++i) lastRow.push_back(ds->field(i));
        }
        ds->next();
        ++row;
      }
      if (restarted) continue;
      if (auto again = closeGroups(0)) {
        seek(*again, line_);
        continue;
      }
      break;
    }
    flushCells();
    if (d.footer) printFooter(*d.footer, bandTotals);
    reprints_.resize(std::min(reprints_.size(), reprintBase));
    line_ = savedLine;
    totals_ = savedTotals;
  }

  Report& r_;
  int total_;
  format::TDateTime now_;
  Document doc_;
  int pageNo_ = 0;
  Mm y_ = 0, bodyStart_ = 0, bodyBottom_ = 0, footerHeight_ = 0;
  bool reprinting_ = false;
  bool usedTotal_ = false;
  int line_ = 0;
  const Totals* totals_ = nullptr;
  std::map<std::string, const Row*, CaseLess> overrides_;
  std::vector<Reprint> reprints_;
  std::unordered_map<std::size_t, std::vector<std::shared_ptr<const std::string>>> pictures_;
};

}  // namespace

Document prepare(Report& report, const PrepareOptions& options) {
  format::TDateTime now = options.now != 0 ? options.now : format::Now();
  Engine first(report, 0, now);
  Document doc = first.run();
  if (!first.usedTotalPages()) return doc;
  // The page count is known now; a second pass prints it. Should the count change with it (a
  // wider number that wraps), the pass is repeated with the new count.
  for (int pass = 0; pass < 3; ++pass) {
    int total = static_cast<int>(doc.pages.size());
    Engine again(report, total, now);
    doc = again.run();
    if (static_cast<int>(doc.pages.size()) == total) break;
  }
  return doc;
}

}  // namespace apit8::report
