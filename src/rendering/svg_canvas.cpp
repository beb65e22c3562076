/*
 * Writes the items of a RecordingCanvas as an SVG document. SvgBuilder first scans the visible
 * stippled items and gives each of their colours one checkerboard pattern, which defs writes out.
 * canvas_to_svg then adds the optional background and one element per visible item, in drawing
 * order. Embedded windows produce nothing. All text passes through xml_escape, and all coordinates
 * pass through num.
 */
#include "rendering/svg_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

#include <fmt/format.h>

#include "support/utf8.h"

namespace tavo {

namespace {

using Item = RecordingCanvas::Item;
using Kind = RecordingCanvas::Kind;

// Written once for each byte that does not begin a character XML allows.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Share of the em box above the baseline and below it, for Arial-like faces; a text item is
// placed by its line box the way the interface's canvas places it.
constexpr double kAscent = 0.905;
// kAscent and kDescent place the baseline in text().
constexpr double kDescent = 0.212;

// Length of the well-formed UTF-8 sequence at the start of `s` for a character XML allows, or 0.
std::size_t valid_char_length(std::string_view s) {
  char32_t cp = 0;
  // The code treats a zero length from decode as a malformed sequence.
  const std::size_t len = utf8::decode(s, 0, cp);
  if (len == 0) return 0;
  // Control characters below 0x20 are rejected, except tab, newline and carriage return, which are
  // one byte long.
  if (cp < 0x20) return (cp == '\t' || cp == '\n' || cp == '\r') ? 1 : 0;
  // 0xFFFE and 0xFFFF are rejected even when they are well-formed.
  return (cp == 0xFFFE || cp == 0xFFFF) ? 0 : len;
}

// Coordinates with at most two decimals and no trailing zeros.
std::string num(double v) {
  if (!std::isfinite(v)) return "0";
  // Examples: 12.5 becomes "12.50" and then "12.5"; 3 becomes "3"; -0.001 becomes "-0.00", then
  // "-0", then "0".
  std::string s = fmt::format("{:.2f}", v);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

class SvgBuilder {
 public:
  explicit SvgBuilder(const std::vector<Item>& items) {
    // Only visible stippled items count, since hidden items are never written. Ids follow first
    // sight (stipple0, stipple1, ...), and fill and outline colours share one map.
    for (const Item& it : items) {
      if (!it.visible || !it.stipple_half) continue;
      for (const std::string& colour : {it.fill, it.outline})
        if (!colour.empty() && !patterns_.contains(colour))
          patterns_.emplace(colour, "stipple" + std::to_string(patterns_.size()));
    }
  }

  std::string defs() const {
    if (patterns_.empty()) return {};
    std::string out = "<defs>\n";
    for (const auto& [colour, id] : patterns_) {
      const std::string c = xml_escape(colour);
      // Each tile is 2 x 2 user units with the colour in two diagonal 1 x 1 squares, so the paint
      // covers half the area.
      out += fmt::format(
          "<pattern id=\"{}\" width=\"2\" height=\"2\" patternUnits=\"userSpaceOnUse\">"
          "<rect width=\"1\" height=\"1\" fill=\"{}\"/><rect x=\"1\" y=\"1\" width=\"1\" height=\"1\" "
          "fill=\"{}\"/></pattern>\n",
          id, c, c);
    }
    return out + "</defs>\n";
  }

  std::string item(const Item& it) const {
    const auto& c = it.coords;
    switch (it.kind) {
      case Kind::Line: {
        // Items with too few coordinates are written as nothing; a line becomes an unfilled
        // polyline through all of its pairs.
        if (c.size() < 4) return {};
        std::string points;
        for (std::size_t i = 0; i + 1 < c.size(); i += 2) points += (i ? " " : "") + num(c[i]) + "," + num(c[i + 1]);
        return fmt::format("<polyline points=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"{}\"/>\n", points,
                           paint(it.fill, false), num(it.width));
      }
      case Kind::Rectangle:
        if (c.size() < 4) return {};
        // min and abs allow reversed corners: (50, 10)-(10, 30) becomes x 10, y 10, width 40,
        // height 20.
        return fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"{}/>\n", num(std::min(c[0], c[2])),
                           num(std::min(c[1], c[3])), num(std::abs(c[2] - c[0])), num(std::abs(c[3] - c[1])),
                           shape_paint(it));
      case Kind::Oval:
        if (c.size() < 4) return {};
        // The ellipse is centred in its box, with radii of half the box sides.
        return fmt::format("<ellipse cx=\"{}\" cy=\"{}\" rx=\"{}\" ry=\"{}\"{}/>\n", num((c[0] + c[2]) / 2),
                           num((c[1] + c[3]) / 2), num(std::abs(c[2] - c[0]) / 2), num(std::abs(c[3] - c[1]) / 2),
                           shape_paint(it));
      case Kind::Polygon: {
        if (c.size() < 4) return {};
        std::string points;
        for (std::size_t i = 0; i + 1 < c.size(); i += 2) points += (i ? " " : "") + num(c[i]) + "," + num(c[i + 1]);
        return fmt::format("<polygon points=\"{}\"{}/>\n", points, shape_paint(it));
      }
      case Kind::Text:
        return c.size() < 2 ? std::string() : text(it);
      case Kind::Window:
        return {};
    }
    return {};
  }

 private:
  std::string paint(const std::string& colour, bool stipple) const {
    if (colour.empty()) return "none";
    // at() finds the colour because the constructor registered each non-empty colour of the
    // visible stippled items.
    if (stipple) return "url(#" + patterns_.at(colour) + ")";
    return xml_escape(colour);
  }

  std::string shape_paint(const Item& it) const {
    std::string out = " fill=\"" + paint(it.fill, it.stipple_half) + "\"";
    // An outline of width 0 or less, or an empty outline, is written as stroke="none".
    if (it.outline.empty() || it.width <= 0) return out + " stroke=\"none\"";
    return out + " stroke=\"" + paint(it.outline, it.stipple_half) + "\" stroke-width=\"" + num(it.width) + "\"";
  }

  static std::string text(const Item& it) {
    // The font size is raised to at least 1 point before it is scaled to pixels.
    const double px = std::max(1, it.font.size) * SVG_PIXELS_PER_POINT;
    // Compass anchors ("n", "se", ...); "center" and anything unknown centre the text.
    const std::string_view anchor = it.anchor.size() <= 2 ? std::string_view(it.anchor) : std::string_view();
    const bool west = anchor.ends_with('w');
    const bool east = anchor.ends_with('e');
    const bool north = anchor.starts_with('n');
    const bool south = anchor.starts_with('s');
    const char* h_anchor = west ? "start" : east ? "end" : "middle";
    // Baseline below the anchor point: the line box's top, middle or bottom sits on it.
    const double baseline =
        north ? kAscent * px : south ? -kDescent * px : (kAscent - (kAscent + kDescent) / 2) * px;
    return fmt::format(
        "<text x=\"{}\" y=\"{}\" fill=\"{}\" font-family=\"{}\" font-size=\"{}\" font-weight=\"{}\" "
        "text-anchor=\"{}\">{}</text>\n",
        num(it.coords[0]), num(it.coords[1] + baseline), it.fill.empty() ? "none" : xml_escape(it.fill),
        xml_escape(it.font.family), num(px), it.font.bold ? "bold" : "normal", h_anchor, xml_escape(it.text));
  }

  std::map<std::string, std::string> patterns_;  // colour -> pattern id
};

}  // namespace

std::string xml_escape(std::string_view text) {
  // Reserving the input size is only a start, because escapes make the output longer.
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t len = valid_char_length(text.substr(i));
    if (len == 0) {
      out += kReplacement;
      // Skipping one byte lets decoding start again at the next byte, so a bad sequence of n bytes
      // yields n replacements.
      ++i;
      continue;
    }
    if (len == 1) {
      // Single-byte characters are the only ones that can be one of the five XML specials, so only
      // they are escaped.
      switch (text[i]) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += text[i];
      }
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string canvas_to_svg(const RecordingCanvas& canvas, double width, double height, std::string_view background) {
  const SvgBuilder builder(canvas.items());
  std::string out = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{1}\" "
      "viewBox=\"0 0 {0} {1}\">\n",
      num(width), num(height));
  out += builder.defs();
  // The background comes after the defs and before every item, so it lies beneath them all.
  if (!background.empty())
    out += fmt::format("<rect x=\"0\" y=\"0\" width=\"{}\" height=\"{}\" fill=\"{}\"/>\n", num(width), num(height),
                       xml_escape(background));
  // Items are written in drawing order, so later items paint over earlier ones.
  for (const Item& it : canvas.items())
    if (it.visible) out += builder.item(it);
  return out + "</svg>\n";
}

}  // namespace tavo
