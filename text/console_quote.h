#pragma once

#include <string>
#include <string_view>

namespace brantholm {

// Appends `bytes` between double quotes in the console's escaped form: printable
// characters as they are, everything else as \a-style, \x, \u or \U escapes.
// For example, the bytes `Señal "A"` followed by a tab, 0xFF and U+200B become
// "Señal \"A\"\t\xff\u200b".
void appendConsoleQuoted(std::string& out, std::string_view bytes);

}  // namespace brantholm
