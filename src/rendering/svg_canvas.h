#pragma once
// Turns the items of a RecordingCanvas into a standalone SVG document, so anything drawn
// through the Canvas interface (boards, stones, footnotes) can be saved and printed.
#include <string>
#include <string_view>

#include "rendering/recording_canvas.h"

namespace tavo {

// Pixels per point of text, as the interface's canvas lays fonts out (96 dpi).
inline constexpr double SVG_PIXELS_PER_POINT = 96.0 / 72.0;

// The visible items of `canvas`, in drawing order, on a `width` x `height` pixel page filled
// with `background` (empty: transparent). Empty colours are "none"; a 50 % stipple becomes a
// checkerboard pattern of its colour; text keeps family, size (points), weight and anchor.
// Embedded widgets have no picture and are left out.
std::string canvas_to_svg(const RecordingCanvas& canvas, double width, double height,
                          std::string_view background = "white");

// `text` made safe inside XML character data and attribute values: the five markup
// characters become entities, and bytes that are not UTF-8 or characters XML 1.0 forbids
// (control characters other than tab, line feed and carriage return) become U+FFFD.
std::string xml_escape(std::string_view text);

}  // namespace tavo
