// A prepared report: pages of positioned items, in millimetres from the page's top-left corner,
// in drawing order. The layout pass makes it; the renderers draw it.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/report/Model.h"

namespace apit8::report {

// Room between a text's box and its characters.
inline constexpr Mm kTextPaddingX = 0.5;
inline constexpr Mm kTextPaddingY = 0.25;

struct TextItem {
  std::string name{};  // the object's name
  Box box{};
  StyledText text{};
  Font font{};
  HAlign align = HAlign::Left;
  VAlign valign = VAlign::Top;
  Wrap wrap = Wrap::Words;
  unsigned frame = NoSides;
  Mm frameWidth = 0.2;
  std::optional<Color> fill{};
};

struct LineItem {
  std::string name{};
  Mm x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  Mm thickness = 0.2;
  Color color = kBlack;
};

struct RectItem {  // a filled background (shaded rows, band fills)
  Box box{};
  Color fill = kLightGray;
};

struct PictureItem {
  std::string name{};
  Box box{};
  std::shared_ptr<const std::string> bytes{};  // never null, never empty
};

using Item = std::variant<TextItem, LineItem, RectItem, PictureItem>;

struct PageItems {
  std::vector<Item> items{};
  std::string text() const;  // the texts of the page in drawing order, one per line
  const TextItem* findText(std::string_view objectName, std::size_t nth = 0) const;
  std::vector<const TextItem*> texts(std::string_view objectName) const;
};

struct Document {
  Mm pageWidth = 210;
  Mm pageHeight = 297;
  std::vector<PageItems> pages{};
  std::vector<std::string> warnings{};  // what was left out without failing (an unreadable picture)
};

}  // namespace apit8::report
