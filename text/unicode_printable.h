#pragma once

namespace brantholm {

// Whether the console shows `rune` as it is: letters, marks, numbers, punctuation,
// symbols (Unicode 15.0) and the ASCII space. Controls, formats, other separators,
// surrogates, private-use and unassigned code points are not printable.
bool isPrintable(char32_t rune);

}  // namespace brantholm
