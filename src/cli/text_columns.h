// How wide UTF-8 text is on a terminal, and text cut to a width, for the
// lines that are redrawn in place: a line that wrapped would no longer be
// where the redraw looks for it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The columns text takes on a terminal: two for each East Asian wide or
// fullwidth character (Chinese, Japanese, Korean, most emoji), none for a
// combining mark or a zero-width character, one for every other character
// and for each byte that is not part of a well-formed UTF-8 character.
// Characters of ambiguous width count one, as most terminals show them.
size_t TextColumns(std::string_view text);

// text made safe for a line that is redrawn in place and no wider than
// columns: each control character (line feed, tab, escape, ...) and each
// byte that is not part of a well-formed UTF-8 character becomes '?', and
// text that is still too wide is cut at a character boundary, never inside
// a character, with "…" (one column) marking the cut. Combining marks stay
// with the character they belong to.
std::string FitToColumns(std::string_view text, size_t columns);
