/*
 * Gives the SVG tests a dependency-free way to check a document and to read elements back.
 * xml_fault scans the text once, keeps a stack of open element names, and returns the first
 * problem it meets as a message. xml_elements then finds each start tag of a given name by
 * substring search and collects its attributes and the text that follows. It does no checking of
 * its own and so relies on the document having passed xml_fault.
 */
#pragma once
// A loose well-formedness check for the SVG the tests produce: an optional declaration,
// one root element, elements closed in order, quoted attribute values, "&" only in the
// five named or numeric entities and no "<" or ">" outside markup.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavo::test {

// "" when `doc` passes, else a description of the first fault.
inline std::string xml_fault(std::string_view doc) {
  // Accepts the '&' at amp only when a ';' follows it and the name in between is one of the five
  // predefined entities, or starts with '#' and has at least one more character. The characters
  // after '#' are not examined, so '&#;' fails but '&#x;' passes.
  const auto entity_ok = [](std::string_view s, std::size_t amp) {
    const std::size_t semi = s.find(';', amp);
    if (semi == std::string_view::npos) return false;
    const std::string_view name = s.substr(amp + 1, semi - amp - 1);
    if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos") return true;
    return name.size() > 1 && name[0] == '#';
  };
  // Checks character data between tags; a '<' cannot turn up here because the caller ends the
  // range at the next '<'.
  const auto text_fault = [&](std::string_view s, std::size_t from, std::size_t to) -> std::string {
    for (std::size_t i = from; i < to; ++i) {
      if (s[i] == '>') return "'>' in text at " + std::to_string(i);
      if (s[i] == '&' && !entity_ok(s, i)) return "bare '&' at " + std::to_string(i);
    }
    return "";
  };

  std::vector<std::string> open;
  bool seen_root = false;
  std::size_t i = 0;
  // A declaration is recognised only at the very start of the document and is skipped whole, up to
  // its '?>'.
  if (doc.starts_with("<?xml")) {
    i = doc.find("?>");
    if (i == std::string_view::npos) return "unterminated declaration";
    i += 2;
  }
  while (i < doc.size()) {
    const std::size_t lt = doc.find('<', i);
    const std::size_t text_end = lt == std::string_view::npos ? doc.size() : lt;
    // Outside the root element, before it opens or after it closes, only whitespace may appear.
    if (open.empty() && doc.substr(i, text_end - i).find_first_not_of(" \t\r\n") != std::string_view::npos)
      return "text outside the root element at " + std::to_string(i);
    if (std::string f = text_fault(doc, i, text_end); !f.empty()) return f;
    if (lt == std::string_view::npos) break;

    // Find the end of the tag, skipping quoted attribute values.
    std::size_t j = lt + 1;
    // quote holds the delimiter of the attribute value being scanned, or 0 outside one, so a '>'
    // inside a quoted value does not end the tag.
    char quote = 0;
    for (; j < doc.size(); ++j) {
      const char c = doc[j];
      if (quote) {
        if (c == quote) quote = 0;
        else if (c == '<') return "'<' in an attribute value at " + std::to_string(j);
        else if (c == '&' && !entity_ok(doc, j)) return "bare '&' in an attribute at " + std::to_string(j);
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '<') {
        return "'<' inside a tag at " + std::to_string(j);
      } else if (c == '>') {
        break;
      }
    }
    // Reached only when no '>' closed the tag before the end of the document.
    if (j >= doc.size()) return "unterminated tag at " + std::to_string(lt);
    const std::string_view tag = doc.substr(lt + 1, j - lt - 1);
    const bool closing = tag.starts_with('/');
    const bool self_closing = tag.ends_with('/');
    std::string name(tag.substr(closing ? 1 : 0));
    // The name stops at the first whitespace or '/', so '<br/>' yields 'br' and '</g >' yields
    // 'g'.
    name = name.substr(0, name.find_first_of(" \t\r\n/"));
    if (name.empty()) return "tag without a name at " + std::to_string(lt);
    if (closing) {
      if (open.empty() || open.back() != name) return "</" + name + "> closes nothing open";
      open.pop_back();
    } else {
      // A start tag met while nothing is open is a root element; once the first root has closed,
      // any further one is refused.
      if (open.empty() && seen_root) return "second root element <" + name + ">";
      seen_root = true;
      // Self-closing elements never enter the stack and so need no end tag.
      if (!self_closing) open.push_back(name);
    }
    i = j + 1;
  }
  if (!seen_root) return "no root element";
  if (!open.empty()) return "<" + open.back() + "> is never closed";
  return "";
}

struct XmlElement {
  std::map<std::string, std::string> attributes;  // values as written, entities kept
  std::string text;                               // character data up to the next tag
};

// Every element named `name`, in document order (for documents that pass xml_fault).
inline std::vector<XmlElement> xml_elements(std::string_view doc, const std::string& name) {
  std::vector<XmlElement> out;
  const std::string open = "<" + name;
  // The search matches '<name' anywhere, including the start of a longer name; the check below
  // drops such matches by requiring a space, '>' or '/' right after it.
  for (std::size_t at = doc.find(open); at != std::string_view::npos; at = doc.find(open, at + 1)) {
    std::size_t i = at + open.size();
    if (i >= doc.size() || (doc[i] != ' ' && doc[i] != '>' && doc[i] != '/')) continue;
    XmlElement e;
    // Reads key=value pairs until the tag's '>'. Each value runs from just after its opening quote
    // to the next occurrence of that same quote, and a tag with no '=' left before its '>' ends
    // the loop.
    while (i < doc.size() && doc[i] != '>') {
      const std::size_t eq = doc.find('=', i);
      const std::size_t end_tag = doc.find('>', i);
      if (eq == std::string_view::npos || eq > end_tag) {
        i = end_tag;
        break;
      }
      std::string key(doc.substr(i, eq - i));
      key.erase(0, key.find_first_not_of(" \t\r\n"));
      const char q = doc[eq + 1];
      const std::size_t close = doc.find(q, eq + 2);
      e.attributes[key] = std::string(doc.substr(eq + 2, close - eq - 2));
      i = close + 1;
    }
    // Only elements that are not self-closing get text, taken from after their '>' up to the next
    // '<'.
    if (i < doc.size() && doc[i - 1] != '/') {
      const std::size_t next = doc.find('<', i);
      e.text = std::string(doc.substr(i + 1, next - i - 1));
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace tavo::test
